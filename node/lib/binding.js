'use strict';
// Loads the native addon that npm's install step built.
const path = require('path');

const file = path.join(__dirname, '..', 'build', 'Release', 'qvlnk.node');
let binding;
try {
  binding = require(file);
} catch (e) {
  const why = String(e.message).split('\n')[0];
  const hint = /libqvlnkapi/.test(why) ? 'install the qvlnkapi library (Debian: libqvlnkapi0)'
    : e.code === 'MODULE_NOT_FOUND' ? 'build it with npm rebuild qvlnk' : 'rebuild it with npm rebuild qvlnk';
  throw new Error(`qvlnk: the native addon cannot be loaded (${why}): ${hint}`, { cause: e });
}
module.exports = binding;
