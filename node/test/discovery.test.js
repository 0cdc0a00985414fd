'use strict';
// Discovery of simulated network printers on the loopback broadcast
// address, and the port list through a device map.
const test = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('dgram');
const fs = require('fs');
const path = require('path');
const { qvlnk, startSim, nextAddress, tempDir } = require('./support');

// A probe port of this process's own, so parallel runs never hear each other.
async function freeUdpPort() {
  const s = dgram.createSocket('udp4');
  await new Promise((resolve) => s.bind(0, '0.0.0.0', resolve));
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

test('discover finds two printers, with their in-use state, and one opens by its target', async (t) => {
  const port = await freeUdpPort();
  process.env.QVLNK_BROADCAST_ADDRESS = '127.255.255.255';
  process.env.QVLNK_BROADCAST_PORT = String(port);
  t.after(() => { delete process.env.QVLNK_BROADCAST_ADDRESS; delete process.env.QVLNK_BROADCAST_PORT; });

  assert.deepEqual(await qvlnk.discover({ timeout: 200 }), [], 'nothing there yet');
  const a = nextAddress();
  const b = nextAddress();
  await Promise.all([
    startSim(t, ['--net', a, '--broadcast-port', String(port), '--set', 'net_mac=00:26:AB:72:00:0A',
      '--set', 'net_product=QV-NET-A', '--set', 'net_hard=02.80', '--set', 'net_soft=01.05']),
    startSim(t, ['--net', b, '--broadcast-port', String(port), '--set', 'net_mac=00:26:AB:72:00:0B',
      '--set', 'net_product=QV-NET-B', '--set', 'net_in_use=1']),
  ]);
  const found = (await qvlnk.discover({ timeout: 1000 })).sort((x, y) => x.address.localeCompare(y.address));
  assert.deepEqual(found.map((d) => d.address), [a, b].sort());
  const byAddress = Object.fromEntries(found.map((d) => [d.address, d]));
  assert.deepEqual(byAddress[a], { target: `tcp://${a}`, address: a, mac_address: '00:26:AB:72:00:0A',
    product: 'QV-NET-A', hard_version: '2.80', soft_version: '1.05', in_use: false });
  assert.deepEqual([byAddress[b].product, byAddress[b].in_use], ['QV-NET-B', true]);
  const p = await qvlnk.open(byAddress[a].target);
  assert.equal((await p.status()).raw, '12 12 12 12');
  await p.close();
});

test('ports lists a mapped serial port that opens', async (t) => {
  const dir = tempDir(t);
  const sim = await startSim(t, ['--serial']);
  const map = path.join(dir, 'devices.map');
  fs.writeFileSync(map, `COM7=${sim.lines[0]}\n`);
  const saved = { ...process.env };
  Object.assign(process.env, { QVLNK_DEVICE_MAP: map, QVLNK_DEVICE_MAP_ONLY: '1', QVLNK_QVUSB_DIR: dir });
  t.after(() => { for (const k of ['QVLNK_DEVICE_MAP', 'QVLNK_DEVICE_MAP_ONLY', 'QVLNK_QVUSB_DIR']) {
    if (saved[k] === undefined) delete process.env[k]; else process.env[k] = saved[k];
  } });
  const serial = (await qvlnk.ports()).filter((p) => p.kind === 'serial');
  assert.deepEqual(serial.map((p) => [p.name, p.path, p.usb_vendor_id]), [['COM7', sim.lines[0], null]]);
  assert.equal(qvlnk.checkTarget(serial[0].target), 'serial');
  const target = serial[0].target + (serial[0].target.includes('?') ? '&' : '?') + 'flow=none';
  const p = await qvlnk.open(target);
  assert.equal((await p.status()).ready, true);
  await p.close();
});
