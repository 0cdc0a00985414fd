'use strict';
// Firmware updates through a printer: progress on the event loop, the
// writer's outcome, cancel by an AbortSignal, a callback that throws.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const { qvlnk, startPrinter, stopSim, tempDir, firmwarePackage, checkFlash, SIM_FIRMWARE } = require('./support');

for (const via of ['tcp', 'pty']) {
  test(`an update with progress over ${via}`, async (t) => {
    const { zip, mots } = firmwarePackage(tempDir(t));
    const printer = await startPrinter(t, via, ...SIM_FIRMWARE, ...checkFlash(mots));
    const p = await qvlnk.open(printer.target);
    const seen = [];
    const messages = [];
    const outcome = await p.update([zip], { onProgress: (s) => seen.push(s), onMessage: (m) => messages.push(m) });
    assert.equal(outcome.writer_code, 0);
    assert.match(outcome.writer_message, /INFORMATION : Firmware updating was successful\./);
    assert.equal(outcome.files_written, 2);
    assert.ok(messages.some((m) => m.includes('Firmware updating was successful')), messages.join('\n'));
    // The printer restarted with the new firmware; the handle reconnected.
    assert.equal((await p.info()).main_version, '2.00 ESC');
    await p.close();

    assert.ok(seen.length > 0, 'no progress reported');
    const permille = seen.map((s) => s.permille);
    assert.deepEqual(permille, [...permille].sort((a, b) => a - b), 'progress never goes back');
    assert.equal(permille.at(-1), 1000);
    assert.equal(seen.at(-1).phase, 'done');
    const writing = seen.filter((s) => s.phase === 'write');
    assert.ok(writing.length > 0);
    for (const s of writing) {
      assert.equal(s.file_count, 2);
      assert.ok(['boot.mot', 'main.mot'].includes(s.file_name), s.file_name);
      assert.ok(s.bytes_done <= s.bytes_total || s.bytes_total === 0);
      assert.equal(s.percent, s.permille / 10);
    }
    assert.equal(await stopSim(printer.sim.child), 0, 'the flash holds both files');
  });
}

test('an AbortSignal cancels the update; the printer takes a whole one after', async (t) => {
  const { zip, mots } = firmwarePackage(tempDir(t), { size: 262144 });
  const printer = await startPrinter(t, 'tcp', ...SIM_FIRMWARE, ...checkFlash(mots));
  const p = await qvlnk.open(printer.target);
  t.after(() => p.close());
  const controller = new AbortController();
  const why = new Error('the shop closes');
  const seen = [];
  const run = p.update([zip], {
    signal: controller.signal,
    onProgress: (s) => {
      seen.push(s);
      if (s.phase === 'write' && !controller.signal.aborted) controller.abort(why);
    },
  });
  await assert.rejects(run, (e) => {
    assert.ok(e instanceof qvlnk.CancelledError, String(e));
    assert.equal(e.code, 'cancelled');
    assert.equal(e.cause, why);
    assert.equal(e.update.writer_code, 1006);
    return true;
  });
  assert.ok(seen.at(-1).permille < 1000, 'cancelled before the end');
  // An aborted signal refuses to start at all.
  await assert.rejects(p.update([zip], { signal: controller.signal }), { code: 'cancelled' });
  assert.equal((await p.update([zip])).writer_code, 0);
  await p.close();
  assert.equal(await stopSim(printer.sim.child), 0);
});

test('a progress callback that throws cancels the run and rejects with its error', async (t) => {
  const { zip, mots } = firmwarePackage(tempDir(t));
  const printer = await startPrinter(t, 'tcp', ...SIM_FIRMWARE, ...checkFlash(mots));
  const p = await qvlnk.open(printer.target);
  t.after(() => p.close());
  let calls = 0;
  const boom = new Error('stop here');
  await assert.rejects(p.update([zip], {
    onProgress: (s) => {
      calls += 1;
      if (s.phase === 'write') throw boom;
    },
  }), (e) => e === boom && e.update.writer_code === 1006);
  const after = calls;
  // The process lives on, no callback runs after the rejection, and the
  // printer (left in memory-writing mode) takes a whole update again.
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(calls, after);
  assert.equal((await p.update([zip])).writer_code, 0);
});

test('a file that does not load is refused before the printer is touched', async (t) => {
  const dir = tempDir(t);
  const printer = await startPrinter(t, 'tcp', ...SIM_FIRMWARE);
  const p = await qvlnk.open(printer.target);
  t.after(() => p.close());
  await assert.rejects(p.update([`${dir}/missing.mot`]), (e) =>
    e instanceof qvlnk.FileError && e.code === 'file' && e.message.includes('missing.mot'));
  assert.equal((await p.status()).ready, true);
});

test('closing the printer cancels its update', async (t) => {
  const { zip } = firmwarePackage(tempDir(t), { size: 262144 });
  const printer = await startPrinter(t, 'tcp', ...SIM_FIRMWARE);
  const p = await qvlnk.open(printer.target);
  let closing;
  const run = p.update([zip], { onProgress: (s) => { if (s.phase === 'write' && !closing) closing = p.close(); } });
  await assert.rejects(run, { code: 'cancelled' });
  await closing;
  await assert.rejects(p.status(), { code: 'invalid_argument', message: /closed/ });
});

test('updates run beside Node\'s worker pool, not in it', async (t) => {
  // As many updates as the pool has threads: files are still read while
  // they run, and each printer gets its own firmware.
  const { zip, mots } = firmwarePackage(tempDir(t));
  const count = Number(process.env.UV_THREADPOOL_SIZE || 4);
  const printers = await Promise.all(Array.from({ length: count }, () =>
    startPrinter(t, 'tcp', ...SIM_FIRMWARE, ...checkFlash(mots))));
  const handles = await Promise.all(printers.map((p) => qvlnk.open(p.target)));
  let settled = 0;
  let writing = 0;
  let allWriting;
  const whenAllWriting = new Promise((resolve) => { allWriting = resolve; });
  const runs = handles.map((p) => {
    let counted = false;
    return p.update([zip], { onProgress: (s) => {
      if (s.phase === 'write' && !counted) {
        counted = true;
        if (++writing === count) allWriting();
      }
    } }).finally(() => { settled += 1; });
  });
  await whenAllWriting;
  await fs.promises.readFile(zip);
  assert.equal(settled, 0, 'a file was read only after an update ended');
  for (const outcome of await Promise.all(runs)) assert.equal(outcome.writer_code, 0);
  await Promise.all(handles.map((p) => p.close()));
  for (const p of printers) assert.equal(await stopSim(p.sim.child), 0);
});

test('the writer\'s "written, boot version not checked" resolves like an update', async (t) => {
  const { mots: [, main] } = firmwarePackage(tempDir(t));
  const printer = await startPrinter(t, 'tcp', ...SIM_FIRMWARE, ...checkFlash([main]));
  const p = await qvlnk.open(printer.target);
  const outcome = await p.update([main]);
  assert.equal(outcome.writer_code, 4);
  assert.match(outcome.writer_message, /boot version/);
  assert.equal((await p.info()).main_version, '2.00 ESC');
  await p.close();
  assert.equal(await stopSim(printer.sim.child), 0);
});
