// web/kvoptical-web.js in Node against the service (no finger ever comes):
// its errors carry the library's result codes, an AbortSignal cancels, and
// arguments are checked before a request is sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { KvOpticalClient, KvError, resultText } from '../../web/kvoptical-web.js';
import { startService } from './service.js';

let service;
let client;
before(async () => {
  service = await startService(['--fingers', 'none']);
  client = new KvOpticalClient(`${service.url}/`);
});
after(() => service?.stop());

test('listSensors', async () => {
  const { count, sensors } = await client.listSensors();
  assert.equal(count, 1);
  assert.equal(sensors[0].index, 0);
});

test('an AbortSignal cancels the capture: KvError -2', async () => {
  const controller = new AbortController();
  setTimeout(() => controller.abort(), 300);
  const started = Date.now();
  const error = await client.capture({ limitMs: 0, signal: controller.signal }).catch((e) => e);
  assert.ok(error instanceof KvError);
  assert.equal(error.code, -2);
  assert.equal(error.message, resultText(-2));
  assert.ok(Date.now() - started < 3000);
  assert.equal(await client.cancel(0), -11);
});

test('the time limit and a busy sensor come back as their codes', async () => {
  const timedOut = await client.capture({ limitMs: 200 }).catch((e) => e);
  assert.equal(timedOut.code, -3);
  const first = client.capture({ limitMs: 0 }).catch((e) => e);
  await new Promise((done) => setTimeout(done, 200));
  const busy = await client.capture({ limitMs: 0 }).catch((e) => e);
  assert.equal(busy.code, -11);
  assert.equal(busy.status, 409);
  await client.cancel(0);
  assert.equal((await first).code, -2);
});

test('unknown sensors, refused calls and an unreachable service', async () => {
  assert.equal((await client.capture({ sensor: 3 }).catch((e) => e)).code, -1);
  const matching = await client.verify('A'.repeat(344), 'A'.repeat(344)).catch((e) => e);
  assert.equal(matching.status, 403);
  assert.equal(matching.code, null);
  const nowhere = await new KvOpticalClient('http://127.0.0.1:9').listSensors().catch((e) => e);
  assert.ok(nowhere instanceof KvError);
  assert.equal(nowhere.status, 0);
  assert.equal(nowhere.code, null);
});

test('arguments are checked before a request', async () => {
  for (const call of [() => client.capture({ sensor: 16 }), () => client.capture({ sensor: 1.5 }),
    () => client.capture({ limitMs: -1 }), () => client.capture({ onEvent: 'yes' }), () => client.enrol(['x', 'y']),
    () => client.verify('short', 'A'.repeat(344)), () => client.cancel(-1)])
    await assert.rejects(call, TypeError);
  // onEvent needs a browser's EventSource.
  await assert.rejects(() => client.capture({ onEvent: () => {} }), /EventSource/);
});
