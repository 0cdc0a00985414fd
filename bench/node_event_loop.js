#!/usr/bin/env node
'use strict';
// Event-loop stall of the Node.js package: N simulated network printers,
// one handle each, every handle polling its status in a loop for S seconds;
// perf_hooks.monitorEventLoopDelay (1 ms resolution) records how late the
// loop ran. Goal: the longest stall under 50 ms with 100 handles.
//
//   node bench/node_event_loop.js [--printers N] [--seconds S] [--package DIR] [--build DIR]
//
// The package defaults to the one ctest installs from its tarball
// (BUILD/node/package/app/node_modules/qvlnk), else node/ of this checkout.
// The printers are qvprinter-sim processes on 127.73.P.1 and up (P from the
// process id), ended when the bench ends.
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { monitorEventLoopDelay } = require('perf_hooks');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const here = path.resolve(__dirname, '..');
const build = path.resolve(option('build', path.join(here, 'build', 'default')));
const printers = Number(option('printers', 100));
const seconds = Number(option('seconds', 10));
const installed = path.join(build, 'node', 'package', 'app', 'node_modules', 'qvlnk');
const pkg = path.resolve(option('package', fs.existsSync(installed) ? installed : path.join(here, 'node')));
process.env.QVLNK_LOOPBACK_ONLY = '1';
const qvlnk = require(pkg);

const sims = [];
function stopAll() {
  for (const s of sims) if (s.exitCode === null) s.kill('SIGTERM');
}
process.on('exit', stopAll);
process.on('SIGINT', () => process.exit(130));

function startSim(address) {
  const child = spawn(path.join(build, 'bin', 'qvprinter-sim'), ['--net', address], { stdio: ['ignore', 'pipe', 'ignore'] });
  sims.push(child);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`qvprinter-sim --net ${address} did not start`)), 10000);
    child.stdout.once('data', () => { clearTimeout(timer); child.stdout.resume(); resolve(); });
    child.once('exit', (code) => reject(new Error(`qvprinter-sim --net ${address} ended (${code})`)));
  });
}

function ms(ns) { return (ns / 1e6).toFixed(1); }

function report(phase, h, extra = '') {
  console.log(`| ${phase} | ${ms(h.max)} | ${ms(h.percentile(99))} | ${ms(h.mean)} |${extra}`);
}

(async () => {
  if (printers > 253) throw new Error('at most 253 printers');
  const net = `127.73.${(process.pid % 250) + 1}`;
  const targets = [];
  for (let i = 1; i <= printers; i++) targets.push(`${net}.${i}`);
  await Promise.all(targets.map(startSim));

  const h = monitorEventLoopDelay({ resolution: 1 });
  h.enable();
  const handles = await Promise.all(targets.map((a) => qvlnk.open(`tcp://${a}`)));
  h.disable();
  console.log(`${printers} printers, ${seconds} s of polling, Node ${process.version}, ` +
    `UV_THREADPOOL_SIZE ${process.env.UV_THREADPOOL_SIZE || 4}, package ${pkg}`);
  console.log('| phase | longest stall ms | p99 ms | mean ms | status calls/s |');
  console.log('|---|---|---|---|---|');
  report(`open ${printers}`, h, ' |');

  h.reset();
  h.enable();
  let calls = 0;
  const deadline = Date.now() + seconds * 1000;
  await Promise.all(handles.map(async (p) => {
    while (Date.now() < deadline) {
      const s = await p.status();
      if (!s.ready) throw new Error(`${p.target} not ready`);
      calls += 1;
    }
  }));
  h.disable();
  report(`poll ${printers}`, h, ` ${(calls / seconds).toFixed(0)} |`);

  h.reset();
  h.enable();
  await Promise.all(handles.map((p) => p.close()));
  h.disable();
  report(`close ${printers}`, h, ' |');
  stopAll();
})().catch((e) => {
  console.error(`node_event_loop: ${e.message}`);
  process.exit(1);
});
