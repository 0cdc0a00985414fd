'use strict';
// One Error subclass per result code of the library. Every one carries
// `code` (the word `qvlnk --json` reports in error.code, e.g. "timeout"),
// `result` (the library's negative number) and, as its message, the
// library's one-line reason with the operating system's.

class QvlnkError extends Error {
  constructor(message, { result, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = new.target.name;
    this.result = result === undefined ? new.target.result : result;
    this.code = new.target.code;
  }
}
QvlnkError.code = 'failed';
QvlnkError.result = 0;

const classes = {};
function define(name, code, result) {
  const cls = { [name]: class extends QvlnkError {} }[name];
  cls.code = code;
  cls.result = result;
  classes[result] = cls;
  return cls;
}

const InvalidArgumentError = define('InvalidArgumentError', 'invalid_argument', -1);
const NotFoundError = define('NotFoundError', 'not_found', -2);
const PermissionError = define('PermissionError', 'permission', -3);
const BusyError = define('BusyError', 'busy', -4);
const RefusedError = define('RefusedError', 'refused', -5);
const TimeoutError = define('TimeoutError', 'timeout', -6);
const DisconnectedError = define('DisconnectedError', 'disconnected', -7);
const ProtocolError = define('ProtocolError', 'protocol', -8);
const IoError = define('IoError', 'io', -9);
const CancelledError = define('CancelledError', 'cancelled', -10);
const UnsupportedError = define('UnsupportedError', 'unsupported', -11);
const FirmwareError = define('FirmwareError', 'firmware', -12);
const NoMemoryError = define('NoMemoryError', 'no_memory', -13);
const TooLongError = define('TooLongError', 'too_long', -14);
const FileError = define('FileError', 'file', -15);
const InternalError = define('InternalError', 'internal', -16);

// A confirmed send that did not print: `result` is its outcome (outcome,
// hold_reason, reason, bytes_written, bound_ms, waited_ms).
class HeldError extends QvlnkError {
  constructor(message, { result } = {}) {
    super(message);
    this.result = result;
  }
}
HeldError.code = 'held';
class UnconfirmedError extends QvlnkError {
  constructor(message, { result } = {}) {
    super(message);
    this.result = result;
  }
}
UnconfirmedError.code = 'unconfirmed';

// The addon rejects with a plain Error holding `result`; this gives it its
// class. Anything else (a callback's own exception) passes unchanged.
function fromNative(e) {
  if (!e || typeof e.result !== 'number' || e instanceof QvlnkError) return e;
  const cls = classes[e.result] || QvlnkError;
  const error = new cls(e.message, { result: e.result });
  if (e.update !== undefined) error.update = e.update;
  return error;
}

module.exports = {
  QvlnkError, InvalidArgumentError, NotFoundError, PermissionError, BusyError, RefusedError, TimeoutError,
  DisconnectedError, ProtocolError, IoError, CancelledError, UnsupportedError, FirmwareError, NoMemoryError,
  TooLongError, FileError, InternalError, HeldError, UnconfirmedError, fromNative,
};
