'use strict';
// Simulated printers (qvprinter-sim) over TCP on 127.72.P.N and over ptys,
// firmware fixtures from mkfirmware, and the package under test.
//
// ctest sets QVLNK_SIM, QVLNK_MKFIRMWARE and QVLNK_NODE_PACKAGE (the
// package installed from its npm pack tarball); by hand they default to
// build/default of this checkout and the package in this source tree.
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SOURCE = path.resolve(__dirname, '..');
const BUILD = path.resolve(SOURCE, '..', 'build', 'default');

process.env.QVLNK_LOOPBACK_ONLY ??= '1';
process.env.QVLNK_WAIT_SCALE ??= '0.1';

const qvlnk = require(process.env.QVLNK_NODE_PACKAGE || SOURCE);

function program(variable, name) {
  const file = process.env[variable] || path.join(BUILD, 'bin', name);
  fs.accessSync(file, fs.constants.X_OK);
  return file;
}

// Every simulated printer its own address: 127.72.P.N, P from the process
// id, N counting up.
const host = (process.pid % 250) + 1;
let counter = 2;
function nextAddress() {
  if (counter > 254) throw new Error('out of simulated printer addresses');
  return `127.72.${host}.${counter++}`;
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvlnk-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Starts qvprinter-sim with args; resolves once it printed `lines` lines
// (the pty's path, the address, ...). It is stopped when the test ends.
function startSim(t, args, { lines = 1 } = {}) {
  const child = spawn(program('QVLNK_SIM', 'qvprinter-sim'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  t.after(() => stopSim(child));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`qvprinter-sim ${args.join(' ')} did not start: ${err}`)), 10000);
    const failed = (code) => {
      clearTimeout(timer);
      reject(new Error(`qvprinter-sim ${args.join(' ')} ended (${code}): ${err}`));
    };
    child.on('exit', failed);
    const read = (d) => {
      out += d;
      const got = out.split('\n');
      if (got.length > lines) {
        clearTimeout(timer);
        child.off('exit', failed);
        child.stdout.off('data', read);
        child.stdout.resume();  // what it prints later is not kept
        resolve({ child, lines: got.slice(0, lines), stderr: () => err });
      }
    };
    child.stdout.on('data', read);
  });
}

function stopSim(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.on('exit', (code) => { clearTimeout(kill); resolve(code); });
    child.kill('SIGTERM');
  });
}

// A simulated printer over via ("tcp" or "pty"): { sim, target, address }.
async function startPrinter(t, via, ...extra) {
  if (via === 'tcp') {
    const address = nextAddress();
    const sim = await startSim(t, ['--net', address, ...extra]);
    return { sim, target: `tcp://${address}`, address };
  }
  const sim = await startSim(t, ['--serial', ...extra]);
  // A pty has no modem lines: no DTR/DSR flow control.
  return { sim, target: `serial:${sim.lines[0]}?flow=none` };
}

const SIM_FIRMWARE = ['--set', 'printer_id=0x3A', '--set', 'memory_printer_id=0x3A', '--set', 'printer_name=QV-SIM',
  '--set', 'restart_ms=300'];

// A package of boot 1.10 and main 2.00 ESC firmware for a printer running
// 1.00: { zip, mots }. size: the main file's data bytes.
function firmwarePackage(dir, { size = 65536 } = {}) {
  const mk = program('QVLNK_MKFIRMWARE', 'mkfirmware');
  const boot = path.join(dir, 'boot.mot');
  const main = path.join(dir, 'main.mot');
  const zip = path.join(dir, 'fw.zip');
  const run = (...args) => execFileSync(mk, args, { stdio: 'pipe' });
  run('mot', '--id', '0x3A', '--title', 'JS BOOT', '--kind', 'B', '--version-id', '101', '--version', '1.10',
    '--printer', 'QV-SIM', '--data', '0x010000:8192:250', '--identity', boot);
  run('mot', '--id', '0x3A', '--title', 'JS MAIN', '--kind', 'M', '--version-id', '0x41', '--version', '2.00 ESC',
    '--printer', 'QV-SIM', '--data', `0x100000:${size}:250`, '--identity', main);
  run('zip', zip, `boot.mot=${boot}`, `main.mot=${main}`);
  return { zip, mots: [boot, main] };
}

function checkFlash(mots) {
  return mots.flatMap((m) => ['--check-flash', m]);
}

module.exports = { qvlnk, startSim, stopSim, startPrinter, nextAddress, tempDir, firmwarePackage, checkFlash,
  SIM_FIRMWARE, SOURCE, BUILD, program };
