'use strict';
const native = require('./binding');
const errors = require('./errors');

// The writer's code for "written and verified, but the boot version could
// not be checked": qvlnk update counts it updated, and so do we.
const UPDATED_BOOT_NOT_CHECKED = 4;

function milliseconds(value, what) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new errors.InvalidArgumentError(`${what} must be a number of milliseconds, not ${String(value)}`);
  }
  return Math.max(0, Math.min(Math.round(value), 3600000));
}

function bytesOf(data, what) {
  if (data instanceof Uint8Array) return data;  // Buffer too
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new errors.InvalidArgumentError(`${what}: data must be a Buffer, a TypedArray or an ArrayBuffer`);
}

// A printer opened with qvlnk.open(). Calls on one printer run one after
// the other, in the order they were made, each off the event loop; calls on
// different printers run at the same time.
class Printer {
  #handle;
  #target;
  #tail = Promise.resolve();
  #closing = null;

  constructor(handle, target) {
    if (!(handle instanceof native.Handle)) throw new TypeError('a Printer comes from qvlnk.open()');
    this.#handle = handle;
    this.#target = target;
  }

  /** The target text the printer was opened with. */
  get target() { return this.#target; }

  /** The interface kind ("net", "serial", ...); "none" once closed. */
  get kind() { return this.#handle.kind(); }

  /** True once close() was called. */
  get closed() { return this.#closing !== null; }

  #closedError(what) {
    return new errors.InvalidArgumentError(`cannot ${what}: the printer ${this.#target} is closed`);
  }

  // Runs call(handle) after the calls before it. refuseOnceClosed: a call
  // that could run for minutes does not start after close() began.
  #enqueue(what, call, { refuseOnceClosed = false } = {}) {
    if (this.#closing) return Promise.reject(this.#closedError(what));
    const run = this.#tail.then(() => {
      if (refuseOnceClosed && this.#closing) throw this.#closedError(what);
      return call(this.#handle);
    });
    this.#tail = run.then(() => {}, () => {});
    return run.catch((e) => { throw errors.fromNative(e); });
  }

  /** The printer's real-time status, as `qvlnk status --json` gives it. */
  status() {
    return this.#enqueue('read the status', (h) => h.status());
  }

  /** The printer's identity and its interface, as `qvlnk info --json` gives them. */
  info() {
    return this.#enqueue("read the printer's identity", (h) => h.info());
  }

  /** Sends bytes; resolves with their count once the port took them all. */
  write(data, { timeout } = {}) {
    let bytes;
    let ms;
    try {
      bytes = bytesOf(data, 'write');
      ms = milliseconds(timeout, 'write: timeout');
    } catch (e) {
      return Promise.reject(e);
    }
    return this.#enqueue('write', (h) => h.write(bytes, ms));
  }

  /**
   * Sends bytes like write(). With {confirm: true} it waits until the
   * printer confirms it printed them all: it resolves with the outcome
   * ({outcome: 'printed', ...}) only when the printer answered a question
   * processed after the data and then reported on line with paper; it
   * rejects with a HeldError (e.result.hold_reason: paper_end, cover_open,
   * error, off_line) when the printer stopped with data still to print, and
   * with an UnconfirmedError when no confirmation came within `bound`
   * milliseconds (default: the job's time on the link plus 10 s).
   */
  send(data, { confirm = false, timeout, bound } = {}) {
    if (!confirm) return this.write(data, { timeout });
    let bytes;
    let ms;
    try {
      bytes = bytesOf(data, 'send');
      ms = bound === undefined ? 0 : milliseconds(bound, 'send: bound');
    } catch (e) {
      return Promise.reject(e);
    }
    return this.#enqueue('send', (h) => h.sendConfirmed(bytes, ms)).then((result) => {
      if (result.outcome === 'printed') return result;
      const cls = result.outcome === 'held' ? errors.HeldError : errors.UnconfirmedError;
      throw new cls(`${this.#target}: ${result.outcome === 'held' ? 'held' : 'not confirmed'}: ${result.reason}`,
        { result });
    });
  }

  /**
   * Writes firmware, logo, memory or backup files and packages with the
   * firmware writer. onProgress(progress) and onMessage(text) run on the
   * event loop as the run goes on; a callback that throws cancels the run,
   * which then rejects with that exception. signal (an AbortSignal) cancels
   * the run: it rejects with a CancelledError. Resolves with the writer's
   * outcome (writer_code 0, or 4: written, boot version not checked); any
   * other outcome rejects with a FirmwareError whose `update` holds it.
   */
  update(files, { onProgress, onMessage, signal, writeAll, normalFile, checkInfo03, checkPrinterId, highSpeed,
    negotiation } = {}) {
    if (!Array.isArray(files) || files.length === 0 || !files.every((f) => typeof f === 'string' && f !== '')) {
      return Promise.reject(new errors.InvalidArgumentError('update: files must be a non-empty array of paths'));
    }
    for (const [name, fn] of [['onProgress', onProgress], ['onMessage', onMessage]]) {
      if (fn !== undefined && typeof fn !== 'function') {
        return Promise.reject(new errors.InvalidArgumentError(`update: ${name} must be a function`));
      }
    }
    const aborted = () => new errors.CancelledError(`the update of ${this.#target} was cancelled`,
      { result: -10, cause: signal.reason });
    if (signal && signal.aborted) return Promise.reject(aborted());
    const options = { writeAll, normalFile, checkInfo03, checkPrinterId, highSpeed, negotiation };
    let running = false;
    const onAbort = () => { if (running) this.#handle.cancel(); };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    return this.#enqueue('update', (h) => {
      if (signal && signal.aborted) throw aborted();
      running = true;
      return h.update(files.slice(), options, onProgress, onMessage);
    }, { refuseOnceClosed: true }).then((outcome) => outcome, (e) => {
      if (e instanceof errors.FirmwareError && e.update && e.update.writer_code === UPDATED_BOOT_NOT_CHECKED) {
        return e.update;
      }
      if (e instanceof errors.CancelledError && signal && signal.aborted && e.cause === undefined) {
        const c = aborted();
        c.message = e.message;
        c.update = e.update;
        throw c;
      }
      throw e;
    }).finally(() => {
      running = false;
      if (signal) signal.removeEventListener('abort', onAbort);
    });
  }

  /** Ends an update (or a wait for the printer) running on this printer; never waits. */
  cancel() {
    this.#handle.cancel();
  }

  /**
   * Closes the printer: later calls are refused, a running update is
   * cancelled, calls already queued (but no update) still run, then the
   * port is closed. Calling it again gives the same promise.
   */
  close() {
    if (this.#closing) return this.#closing;
    this.#handle.cancel();
    this.#closing = this.#tail.then(() => this.#handle.close()).catch((e) => { throw errors.fromNative(e); });
    return this.#closing;
  }

  [Symbol.asyncDispose]() {
    return this.close();
  }

  get [Symbol.toStringTag]() { return 'Printer'; }
}

async function open(target, { timeout, writeTimeout, openTimeout } = {}) {
  if (typeof target !== 'string') throw new errors.InvalidArgumentError('open: the target must be a string');
  const options = {
    timeout: milliseconds(timeout, 'open: timeout'),
    writeTimeout: milliseconds(writeTimeout, 'open: writeTimeout'),
    openTimeout: milliseconds(openTimeout, 'open: openTimeout'),
  };
  let handle;
  try {
    handle = await native.open(target, options);
  } catch (e) {
    throw errors.fromNative(e);
  }
  return new Printer(handle, target);
}

async function discover({ timeout } = {}) {
  const ms = milliseconds(timeout, 'discover: timeout');
  try {
    return await native.discover(ms === undefined ? -1 : ms);
  } catch (e) {
    throw errors.fromNative(e);
  }
}

async function ports() {
  try {
    return await native.ports();
  } catch (e) {
    throw errors.fromNative(e);
  }
}

function checkTarget(target) {
  if (typeof target !== 'string') throw new errors.InvalidArgumentError('checkTarget: the target must be a string');
  try {
    return native.checkTarget(target);
  } catch (e) {
    throw errors.fromNative(e);
  }
}

module.exports = { Printer, open, discover, ports, checkTarget };
