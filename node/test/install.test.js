'use strict';
// The npm tarball installs offline on a machine with the library installed
// (a staged cmake --install, found through pkg-config), building the addon;
// without the library the install fails with one line saying what to install.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { tempDir, BUILD } = require('./support');
const npm = require('./npm');

// Without the build tree's folders: the install finds the library itself.
function cleanEnv(extra) {
  const env = { ...process.env, ...extra };
  for (const k of ['QVLNK_INCLUDE_DIR', 'QVLNK_LIBRARY_DIR', 'LD_LIBRARY_PATH']) delete env[k];
  return env;
}

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

function tarball(dir) {
  return process.env.QVLNK_NODE_TARBALL || npm.pack(path.join(dir, 'pack'));
}

test('the tarball installs against an installed library and loads it', async (t) => {
  const dir = tempDir(t);
  const prefix = path.join(dir, 'prefix');
  execFileSync(process.env.QVLNK_CMAKE || 'cmake', ['--install', process.env.QVLNK_BUILD_DIR || BUILD,
    '--prefix', prefix], { stdio: 'pipe' });
  const pc = findFile(prefix, 'qvlnkapi.pc');
  assert.ok(pc, 'the install has qvlnkapi.pc');
  const env = cleanEnv({ PKG_CONFIG_PATH: path.dirname(pc) });
  const app = path.join(dir, 'app');
  const r = npm.install(tarball(dir), app, env);
  assert.equal(r.status, 0, r.stdout + r.stderr);
  // The addon finds the staged library by itself (no LD_LIBRARY_PATH), and
  // the package's version is the library's.
  const check = spawnSync(process.execPath, ['-e', `
    const q = require('qvlnk');
    console.log(q.version, q.libraryVersion(), q.checkTarget('tcp://127.0.0.2'));`], { cwd: app, env, encoding: 'utf8' });
  assert.equal(check.status, 0, check.stderr);
  const [pkgVersion, libVersion, kind] = check.stdout.trim().split(' ');
  assert.equal(pkgVersion, libVersion);
  assert.equal(kind, 'net');
  const ldd = execFileSync('ldd', [path.join(app, 'node_modules/qvlnk/build/Release/qvlnk.node')], { encoding: 'utf8' });
  assert.match(ldd, new RegExp(`libqvlnkapi\\.so\\.0 => ${prefix.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  // Node-API's functions come from whichever Node loads the addon: linked
  // to one Node's shared library, it would crash in every other.
  assert.doesNotMatch(ldd, /libnode/);
});

test('without the library the install fails with one line saying what to install', async (t) => {
  const dir = tempDir(t);
  const empty = path.join(dir, 'empty');
  fs.mkdirSync(empty);
  // pkg-config looks nowhere else.
  const env = cleanEnv({ PKG_CONFIG_PATH: empty, PKG_CONFIG_LIBDIR: empty });
  const r = npm.install(tarball(dir), path.join(dir, 'app'), env);
  assert.notEqual(r.status, 0);
  const lines = (r.stdout + r.stderr).split('\n').filter((l) => l.includes('qvlnk: '));
  assert.equal(lines.length, 1, r.stdout + r.stderr);
  assert.match(lines[0], /libqvlnkapi was not found \(.*qvlnkapi.*\): install the qvlnkapi library with its header/);
  assert.doesNotMatch(r.stdout + r.stderr, /gyp info|error:.*\.cc/, 'no build was tried');
});
