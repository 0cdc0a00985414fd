'use strict';
// Opening, status, identity and writes against simulated printers over TCP
// and a pty; refusals, two printers at once, use after close.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { qvlnk, startPrinter, tempDir } = require('./support');

const PRINTER_NAME_QUERY = Buffer.from([0x1d, 0x49, 0x43]);

for (const via of ['tcp', 'pty']) {
  test(`status, info and write over ${via}`, async (t) => {
    const dir = tempDir(t);
    const record = path.join(dir, 'printed');
    const printer = await startPrinter(t, via, '--set', 'printer_name=QV-JS', '--set', 'serial_number=JS00042',
      '--set', 'printer_id=0x3A', '--record', record);
    const p = await qvlnk.open(printer.target);
    assert.equal(p.target, printer.target);
    assert.equal(p.kind, via === 'tcp' ? 'net' : 'serial');

    assert.deepEqual(await p.status(), {
      ready: true, online: true, cover_open: false, paper: 'ok', paper_end_stop: false, drawer_high: false,
      feed_button: false, feeding_by_button: false, waiting_recovery: false, errors: [], raw: '12 12 12 12',
    });

    const info = await p.info();
    assert.equal(info.kind, via === 'tcp' ? 'net' : 'serial');
    assert.deepEqual([info.printer_name, info.serial_number, info.main_version, info.language, info.printer_id],
      ['QV-JS', 'JS00042', '1.00 ESC', 'ENGLISH', 0x3A]);
    assert.equal(typeof info.interface, 'object');

    const text = Buffer.from('Hello from Node\n'.repeat(2000));
    assert.equal(await p.write(text), text.length);
    assert.equal(await p.write(new Uint8Array(0)), 0);
    assert.equal(await p.send(Buffer.from('bye\n')), 4);
    // The handle answers in the order of the calls: the status after the text.
    assert.equal((await p.status()).ready, true);
    await p.close();
    const printed = fs.readFileSync(record, 'latin1');
    assert.ok(printed.includes(text.toString('latin1') + 'bye\n'), 'the printer got the text whole and in order');
  });
}

test('the status in words, one field per answer', async (t) => {
  // Each of the four answers (10 04 n) its own byte, so a field read from the
  // wrong answer shows.
  const cases = [
    [[0x1A, 0x12, 0x12, 0x12], { online: false, ready: false }],
    [[0x16, 0x12, 0x12, 0x12], { drawer_high: true }],
    [[0x12, 0x16, 0x12, 0x12], { cover_open: true, ready: false }],
    [[0x12, 0x12, 0x16, 0x12], { errors: ['recoverable'], ready: false }],
    [[0x12, 0x12, 0x12, 0x16], { paper: 'near_end' }],
    [[0x12, 0x12, 0x12, 0x5A], { paper: 'end', ready: false }],
    [[0x72, 0x12, 0x12, 0x12], { waiting_recovery: true, feed_button: true, ready: false }],
    [[0x12, 0x7A, 0x12, 0x12], { feeding_by_button: true, paper_end_stop: true, errors: ['unspecified'], ready: false }],
    [[0x12, 0x12, 0x7A, 0x12], { errors: ['cutter', 'unrecoverable', 'auto_recoverable'], ready: false }],
  ];
  const base = { ready: true, online: true, cover_open: false, paper: 'ok', paper_end_stop: false, drawer_high: false,
    feed_button: false, feeding_by_button: false, waiting_recovery: false, errors: [] };
  // One printer per case, all at once.
  await Promise.all(cases.map(async ([answers, changed]) => {
    const sets = answers.flatMap((b, i) => ['--set', `realtime_status.${i + 1}=0x${b.toString(16)}`]);
    const printer = await startPrinter(t, 'tcp', ...sets);
    const p = await qvlnk.open(printer.target);
    try {
      const raw = answers.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
      assert.deepEqual(await p.status(), { ...base, ...changed, raw }, raw);
    } finally {
      await p.close();
    }
  }));
});

test('refusals carry the library code and reason', async (t) => {
  await assert.rejects(qvlnk.open('bogus://127.0.0.2'), (e) => {
    assert.ok(e instanceof qvlnk.InvalidArgumentError && e instanceof qvlnk.QvlnkError && e instanceof Error);
    assert.equal(e.code, 'invalid_argument');
    assert.equal(e.result, -1);
    assert.match(e.message, /unknown scheme "bogus"/);
    return true;
  });
  assert.throws(() => qvlnk.checkTarget('tcp://127.0.0.2:99999'), { code: 'invalid_argument', message: /99999/ });
  assert.equal(qvlnk.checkTarget('COM3?baud=9600'), 'serial');
  // Nothing listens there.
  await assert.rejects(qvlnk.open('tcp://127.72.0.1:9'), { name: 'RefusedError', code: 'refused',
    message: /127\.72\.0\.1/ });
  await assert.rejects(qvlnk.open('serial:/nonexistent/tty'), { code: 'not_found', message: /\/nonexistent\/tty/ });
  await assert.rejects(qvlnk.open('tcp://127.0.0.2', { timeout: 'soon' }), { code: 'invalid_argument',
    message: /timeout/ });
});

test('two printers at once, each with its own answers', async (t) => {
  const [a, b] = await Promise.all([
    startPrinter(t, 'tcp', '--set', 'printer_name=QV-A'),
    startPrinter(t, 'pty', '--set', 'printer_name=QV-B', '--set', 'realtime_status.2=0x16'),
  ]);
  const [pa, pb] = await Promise.all([qvlnk.open(a.target), qvlnk.open(b.target)]);
  const rounds = await Promise.all([1, 2, 3].map(() => Promise.all([pa.info(), pb.info(), pa.status(), pb.status()])));
  for (const [ia, ib, sa, sb] of rounds) {
    assert.deepEqual([ia.printer_name, ib.printer_name], ['QV-A', 'QV-B']);
    assert.deepEqual([sa.cover_open, sb.cover_open], [false, true]);
  }
  await Promise.all([pa.close(), pb.close()]);
});

test('calls on a closed printer are refused, and nothing crashes', async (t) => {
  const printer = await startPrinter(t, 'tcp');
  const p = await qvlnk.open(printer.target);
  // Queued before close: still answered.
  const before = p.status();
  const closing = p.close();
  assert.equal(p.closed, true);
  assert.equal((await before).ready, true);
  await closing;
  assert.equal(p.close(), closing, 'closing twice gives the same promise');
  for (const call of [() => p.status(), () => p.info(), () => p.write(Buffer.from('x')), () => p.update(['x.mot'])]) {
    await assert.rejects(call(), (e) => e instanceof qvlnk.InvalidArgumentError && /is closed/.test(e.message) &&
      e.message.includes(printer.target));
  }
  assert.equal(p.kind, 'none');
  p.cancel();  // does nothing
});

test('await using closes the printer', async (t) => {
  const printer = await startPrinter(t, 'tcp');
  let kept;
  {
    const p = await qvlnk.open(printer.target);
    kept = p;
    try {
      assert.equal((await p.status()).ready, true);
    } finally {
      await p[Symbol.asyncDispose]();
    }
  }
  assert.equal(kept.closed, true);
  // The printer takes a new connection at once: the old one is gone.
  const again = await qvlnk.open(printer.target);
  await again.close();
});

test('bad arguments are refused before anything is sent', async (t) => {
  const printer = await startPrinter(t, 'tcp');
  const p = await qvlnk.open(printer.target);
  t.after(() => p.close());
  await assert.rejects(p.write('text'), { code: 'invalid_argument', message: /Buffer/ });
  await assert.rejects(p.write(Buffer.from('x'), { timeout: NaN }), { code: 'invalid_argument' });
  await assert.rejects(p.send('x', { confirm: true }), { code: 'invalid_argument' });
  await assert.rejects(p.send(Buffer.from('x'), { confirm: true, bound: NaN }), { code: 'invalid_argument' });
  await assert.rejects(p.update([]), { code: 'invalid_argument' });
  await assert.rejects(p.update(['a.mot'], { onProgress: 'no' }), { code: 'invalid_argument', message: /onProgress/ });
  assert.equal((await p.status()).ready, true);
});

test('index.d.ts declares what the module exports, no more', () => {
  // The installed package's declarations when that is what is tested.
  const root = process.env.QVLNK_NODE_PACKAGE || path.join(__dirname, '..');
  const dts = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const declared = new Set([...dts.matchAll(/^export (?:declare )?(?:function|class|const) (\w+)/gm)].map((m) => m[1]));
  assert.deepEqual([...declared].sort(), Object.keys(qvlnk).sort());
  // Each error class has the code its declaration names.
  for (const [, name, code] of dts.matchAll(/^export class (\w+) extends QvlnkError \{ readonly code: '(\w+)'/gm)) {
    assert.equal(new qvlnk[name]('x').code, code, name);
  }
});

test('a printer dropped without close is closed when collected', async (t) => {
  const printer = await startPrinter(t, 'tcp');
  const { spawnSync } = require('child_process');
  // The child's open files after each round: they stay level only when
  // collected printers close their connections.
  const script = `
    const fs = require('fs');
    const qvlnk = require(${JSON.stringify(process.env.QVLNK_NODE_PACKAGE || path.join(__dirname, '..'))});
    const tick = () => new Promise((r) => setImmediate(r));
    (async () => {
      const open = [];
      for (let i = 0; i < 8; i++) {
        let p = await qvlnk.open(${JSON.stringify(printer.target)});
        await p.status();
        p = null;
        await tick();
        global.gc();
        await tick();
        open.push(fs.readdirSync('/proc/self/fd').length);
      }
      console.log(JSON.stringify(open));
    })();`;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const open = JSON.parse(r.stdout);
  assert.ok(open.at(-1) <= open[1] + 1, `open files grew: ${open.join(' ')}`);
});

test('printers that do not answer hold up only their own calls', async (t) => {
  // More silent printers than Node's pool has threads: while their status
  // calls wait out the time-out, files are read and a live printer answers.
  const count = Number(process.env.UV_THREADPOOL_SIZE || 4) + 1;
  const silent = await Promise.all(Array.from({ length: count }, () => startPrinter(t, 'tcp', '--fault', 'silent 1004')));
  const live = await startPrinter(t, 'tcp');
  const handles = await Promise.all(silent.map((p) => qvlnk.open(p.target, { timeout: 1500 })));
  const p = await qvlnk.open(live.target);
  let settled = 0;
  const waits = handles.map((h) => h.status().then(() => 'answered', (e) => e.code).finally(() => { settled += 1; }));
  await fs.promises.readFile(__filename);
  assert.equal((await p.status()).ready, true);
  assert.equal(settled, 0, 'the silent printers\' calls held up the others');
  assert.deepEqual(await Promise.all(waits), handles.map(() => 'timeout'));
  await Promise.all([...handles, p].map((h) => h.close()));
});

for (const [fault, outcome] of [[null, 'printed'], ['paper-end-at 300', 'held'], ['silent 1D4941', 'unknown']]) {
  test(`a confirmed send: ${outcome}`, async (t) => {
    const printer = await startPrinter(t, 'tcp', ...(fault ? ['--fault', fault] : []));
    const p = await qvlnk.open(printer.target);
    t.after(() => p.close());
    const job = Buffer.from('receipt line\n'.repeat(100));
    if (outcome === 'printed') {
      const r = await p.send(job, { confirm: true });
      assert.deepEqual([r.outcome, r.hold_reason, r.reason, r.bytes_written], ['printed', null, '', job.length]);
    } else if (outcome === 'held') {
      await assert.rejects(p.send(job, { confirm: true }), (e) => e instanceof qvlnk.HeldError && e.code === 'held' &&
        e.result.hold_reason === 'paper_end' && /paper end/.test(e.message));
    } else {
      await assert.rejects(p.send(job, { confirm: true, bound: 800 }), (e) => e instanceof qvlnk.UnconfirmedError &&
        e.code === 'unconfirmed' && e.result.bound_ms === 800 && e.result.outcome === 'unknown');
    }
  });
}
