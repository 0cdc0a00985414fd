'use strict';
// qvlnk: receipt printers from Node.js over libqvlnkapi's handle interface.
//
//   const qvlnk = require('qvlnk');
//   const p = await qvlnk.open('tcp://127.0.0.2');
//   try { const s = await p.status(); } finally { await p.close(); }   // s: { ready, paper, errors, ... }
//
// Every call that waits for a printer runs on a thread of its handle, never
// on the event loop nor in Node's worker pool. Failures reject with a
// QvlnkError subclass: `code` is the word of `qvlnk --json` ("timeout",
// "not_found", ...), `message` the library's reason.
const native = require('./binding');
const errors = require('./errors');
const printer = require('./printer');
const { version } = require('../package.json');

module.exports = {
  open: printer.open,
  discover: printer.discover,
  ports: printer.ports,
  checkTarget: printer.checkTarget,
  Printer: printer.Printer,
  /** The library's version ("MAJOR.MINOR.PATCH"). */
  libraryVersion: () => native.version(),
  version,
  ...Object.fromEntries(Object.entries(errors).filter(([name]) => name !== 'fromNative')),
};
