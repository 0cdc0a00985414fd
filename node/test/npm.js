'use strict';
// npm pack of this package and npm install of the tarball into a folder of
// its own, offline (nothing fetched, a private cache). Run as a program it
// is ctest's fixture step: `node npm.js OUTDIR` packs into OUTDIR and
// installs into OUTDIR/app (the package under test is then
// OUTDIR/app/node_modules/qvlnk).
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const SOURCE = path.resolve(__dirname, '..');
const NPM = process.env.QVLNK_NPM || 'npm';

function npm(args, { cwd, env = process.env, cache }) {
  const r = spawnSync(NPM, [...args, '--offline', '--no-audit', '--no-fund', '--no-update-notifier',
    `--cache=${cache}`], { cwd, env, encoding: 'utf8', timeout: 600000 });
  if (r.error) throw r.error;
  return r;
}

// The tarball's path.
function pack(dest) {
  fs.mkdirSync(dest, { recursive: true });
  const r = npm(['pack', SOURCE, `--pack-destination=${dest}`, '--json'], { cwd: dest, cache: path.join(dest, 'npm-cache') });
  if (r.status !== 0) throw new Error(`npm pack failed (${r.status}): ${r.stderr}`);
  const [{ filename }] = JSON.parse(r.stdout);
  return path.join(dest, path.basename(filename));
}

// npm's result ({status, stdout, stderr}) of installing tarball into app.
function install(tarball, app, env = process.env) {
  fs.mkdirSync(app, { recursive: true });
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'qvlnk-test-app', private: true }));
  return npm(['install', tarball], { cwd: app, env, cache: path.join(app, '.npm-cache') });
}

module.exports = { pack, install };

if (require.main === module) {
  const out = path.resolve(process.argv[2]);
  fs.rmSync(path.join(out, 'app'), { recursive: true, force: true });
  const tarball = pack(out);
  const r = install(tarball, path.join(out, 'app'));
  process.stdout.write(r.stdout);
  process.stderr.write(r.stderr);
  if (r.status !== 0) process.exit(1);
  console.log(`installed ${path.basename(tarball)} into ${path.join(out, 'app')}`);
}
