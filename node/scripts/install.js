'use strict';
// npm's install step: checks that the library and the headers are there
// (one line saying what to install when not), then builds the addon with
// node-gyp against this machine's Node headers, so nothing is downloaded.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const locate = require('./locate');

function fail(line) {
  console.error(`qvlnk: ${line}`);
  process.exit(1);
}

try {
  locate.library();
  locate.addonApi();
} catch (e) {
  if (e instanceof locate.NotFound) fail(e.message);
  throw e;
}

const args = ['rebuild'];
const nodeDir = process.env.npm_config_nodedir || locate.nodeDir();
if (nodeDir) args.push(`--nodedir=${nodeDir}`);
// The system's interpreter, which has the system's gyp (Debian's node-gyp
// takes gyp from python3-gyp), not whichever python3 comes first on PATH.
if (!process.env.npm_config_python && !process.env.PYTHON && fs.existsSync('/usr/bin/python3')) {
  args.push('--python=/usr/bin/python3');
}
// npm hands its own node-gyp to install scripts; else the one on PATH.
const gyp = process.env.npm_config_node_gyp;
const command = gyp ? process.execPath : 'node-gyp';
const r = spawnSync(command, gyp ? [gyp, ...args] : args, {
  cwd: path.join(__dirname, '..'), stdio: 'inherit',
});
if (r.error) {
  fail(r.error.code === 'ENOENT' ? 'node-gyp was not found: install it (Debian: node-gyp; or npm install -g node-gyp)'
    : `node-gyp could not be started: ${r.error.message}`);
}
if (r.status !== 0) fail(`building the addon failed (node-gyp exit ${r.status}); see the compiler's messages above`);
