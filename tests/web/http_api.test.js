// The web capture API's rules, at the HTTP level, against the service on
// simulated sensors: Host and Origin, the preflight, the limits, malformed
// requests, unknown sensors, one capture per sensor, cancels, a client that
// goes away, a slow client, the events, and enrolment and verification.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { buildDir, startService, rawExchange, request } from './service.js';

const json = (answer) => JSON.parse(answer.body);

describe('rules', () => {
  // Sensors on which no finger ever comes: every capture waits.
  let service;
  let allowing;
  before(async () => {
    service = await startService(['--fingers', 'none']);
    allowing = await startService(['--fingers', 'none', '--http-allow-origin', 'https://attendance.example',
      '--http-allow-origin', 'http://127.0.0.1:8000']);
  });
  after(async () => {
    await service?.stop();
    await allowing?.stop();
  });

  test('the sensors, with version, serial and logo as text', async () => {
    const answer = await (await fetch(`${service.url}/v1/sensors`)).json();
    assert.equal(answer.result, 0);
    assert.equal(answer.count, 1);
    assert.deepEqual(Object.keys(answer.sensors[0]).sort(), ['index', 'logo', 'message', 'result', 'serial', 'version']);
    assert.match(answer.sensors[0].serial, /^SN\d{6}$/);
  });

  test('the Host header must name the loopback with the service port', async () => {
    const port = service.port;
    const cases = [
      [`127.0.0.1:${port}`, 200],
      [`localhost:${port}`, 200],
      [`LOCALHOST:${port}`, 200],
      [`[::1]:${port}`, 200],
      ['127.0.0.1', 403],
      [`127.0.0.1:${port + 1}`, 403],
      [`rebound.attacker.example:${port}`, 403],
      [`127.0.0.1.nip.example:${port}`, 403],
      [null, 403],
    ];
    for (const [host, status] of cases) {
      const answer = await rawExchange(port, request('GET', '/v1/sensors', { host }));
      assert.equal(answer.status, status, `Host ${host}`);
      if (status === 403) assert.match(json(answer).message, /Host/);
    }
  });

  test('pages of the loopback only, without --http-allow-origin', async () => {
    const host = `127.0.0.1:${service.port}`;
    const cases = [
      ['http://127.0.0.1:5173', 200],
      ['http://localhost:8080', 200],
      ['https://[::1]:8443', 200],
      ['https://attendance.example', 403],
      ['http://127.0.0.1.attacker.example', 403],
      ['null', 403],
    ];
    for (const [origin, status] of cases) {
      const answer = await rawExchange(service.port, request('GET', '/v1/sensors', { host, headers: { Origin: origin } }));
      assert.equal(answer.status, status, `Origin ${origin}`);
      assert.equal(answer.headers['access-control-allow-origin'], status === 200 ? origin : undefined, origin);
    }
    // Clients that are no page (no Origin) are served, without CORS headers.
    const plain = await rawExchange(service.port, request('GET', '/v1/sensors', { host }));
    assert.equal(plain.status, 200);
    assert.equal(plain.headers['access-control-allow-origin'], undefined);
  });

  test('only the origins given with --http-allow-origin', async () => {
    const host = `127.0.0.1:${allowing.port}`;
    for (const [origin, status] of [['https://attendance.example', 200], ['http://127.0.0.1:8000', 200],
      ['http://127.0.0.1:8001', 403], ['https://attendance.example:444', 403], ['http://attendance.example', 403]]) {
      const answer = await rawExchange(allowing.port, request('GET', '/v1/sensors', { host, headers: { Origin: origin } }));
      assert.equal(answer.status, status, origin);
    }
  });

  test('the preflight, private network access included, for allowed origins only', async () => {
    const host = `127.0.0.1:${allowing.port}`;
    const preflight = (origin) => rawExchange(allowing.port, request('OPTIONS', '/v1/sensors/0/capture', {
      host,
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type',
        'Access-Control-Request-Private-Network': 'true',
      },
    }));
    const allowed = await preflight('https://attendance.example');
    assert.equal(allowed.status, 204);
    assert.equal(allowed.headers['access-control-allow-origin'], 'https://attendance.example');
    assert.equal(allowed.headers['access-control-allow-private-network'], 'true');
    assert.match(allowed.headers['access-control-allow-methods'], /POST/);
    assert.match(allowed.headers['access-control-allow-headers'], /Content-Type/i);
    const refused = await preflight('https://intruder.example');
    assert.equal(refused.status, 403);
    assert.equal(refused.headers['access-control-allow-private-network'], undefined);
    assert.equal(refused.headers['access-control-allow-origin'], undefined);
  });

  test('oversized headers and bodies are refused, and the service goes on', async () => {
    const host = `127.0.0.1:${service.port}`;
    const manyHeaders = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`X-Filler-${i}`, 'x'.repeat(1000)]));
    const cases = [
      ['one 9 KB header line', request('GET', '/v1/sensors', { host, headers: { 'X-Long': 'x'.repeat(9000) } }), 400],
      ['12 KB of headers', request('GET', '/v1/sensors', { host, headers: manyHeaders }), 431],
      ['a 10 KB path', request('GET', `/v1/${'a'.repeat(10000)}`, { host }), 414],
      ['a 2 MB body', request('POST', '/v1/enrol', { host, body: 'x'.repeat(2 << 20) }), 413],
    ];
    for (const [what, raw, status] of cases) assert.equal((await rawExchange(service.port, raw)).status, status, what);
    assert.equal((await fetch(`${service.url}/v1/sensors`)).status, 200);
  });

  test('malformed requests and unknown sensors', async () => {
    const post = (path, body) => fetch(service.url + path, { method: 'POST', body });
    const cases = [
      ['/v1/enrol', '{"templates": [', 400, null],
      ['/v1/enrol', '[1, 2, 3]', 400, null],
      ['/v1/enrol', '{"templates": ["abc", "def", "ghi"]}', 400, null],
      ['/v1/enrol', JSON.stringify({ templates: Array(3).fill('!'.repeat(344)) }), 400, null],
      ['/v1/sensors/0/capture', '{"timeLimitMs": "soon"}', 400, null],
      ['/v1/sensors/0/capture', '{"timeLimitMs": -5}', 400, null],
      ['/v1/sensors/0/capture', '{"timeLimitMs": 4294967296}', 400, null],
      ['/v1/sensors/0/capture', '{"waitForLift": 1}', 400, null],
      ['/v1/sensors/1/capture', '{}', 404, -1],
      ['/v1/sensors/15/cancel', '', 404, -1],
      ['/v1/sensors/16/capture', '{}', 404, -10],
      ['/v1/sensors/-1/capture', '{}', 404, -10],
      ['/v1/sensors/first/capture', '{}', 404, -10],
      ['/v1/verify', '{}', 403, null],
      ['/v1/identify', '{}', 403, null],
      ['/v1/nothing', '{}', 404, null],
    ];
    for (const [path, body, status, code] of cases) {
      const answer = await post(path, body);
      assert.equal(answer.status, status, `${path} ${body}`);
      const content = await answer.json();
      assert.equal(content.result, code, `${path} ${body}`);
      assert.equal(typeof content.message, 'string');
    }
    assert.equal((await fetch(`${service.url}/v1/sensors/9/events`)).status, 404);
  });

  test('one capture per sensor: a second is refused with 409 and -11, a cancel ends the first with -2', async () => {
    const waiting = count(service, /capture on index 0 waiting/);
    const first = fetch(`${service.url}/v1/sensors/0/capture`, { method: 'POST', body: '{"timeLimitMs": 0}' });
    await waitForLog(service, /capture on index 0 waiting/, 5000, waiting + 1);
    const second = await fetch(`${service.url}/v1/sensors/0/capture`, { method: 'POST', body: '{"timeLimitMs": 0}' });
    assert.equal(second.status, 409);
    assert.equal((await second.json()).result, -11);
    const cancel = await (await fetch(`${service.url}/v1/sensors/0/cancel`, { method: 'POST' })).json();
    assert.equal(cancel.result, 0);
    const ended = await first;
    assert.equal(ended.status, 200);
    assert.deepEqual(await ended.json(), { result: -2, message: 'the capture was cancelled' });
    // Nothing runs now: a cancel finds no capture.
    const idle = await (await fetch(`${service.url}/v1/sensors/0/cancel`, { method: 'POST' })).json();
    assert.equal(idle.result, -11);
  });

  test('a capture whose client goes away is cancelled', async () => {
    const cancelled = count(service, /capture 200 result -2/);
    const socket = net.connect(service.port, '127.0.0.1');
    await new Promise((done) => socket.on('connect', done));
    socket.write(request('POST', '/v1/sensors/0/capture', { host: `127.0.0.1:${service.port}`, body: '{"timeLimitMs": 0}' }));
    await new Promise((done) => setTimeout(done, 300));
    socket.destroy();
    await waitForLog(service, /went away: cancelling/, 5000);
    await waitForLog(service, /capture 200 result -2/, 5000, cancelled + 1);
    const idle = await (await fetch(`${service.url}/v1/sensors/0/cancel`, { method: 'POST' })).json();
    assert.equal(idle.result, -11);
  });

  test('a slow client holding a connection does not hold up the others', async () => {
    const slow = net.connect(service.port, '127.0.0.1');
    await new Promise((done) => slow.on('connect', done));
    slow.write('GET /v1/sens');
    try {
      for (let i = 0; i < 5; ++i) {
        const started = Date.now();
        assert.equal((await fetch(`${service.url}/v1/sensors`)).status, 200);
        assert.ok(Date.now() - started < 2000, 'answered while the slow client waits');
      }
    } finally {
      slow.destroy();
    }
  });

  test('connections beyond the limit per client are refused with 503', async () => {
    const sockets = [];
    try {
      for (let i = 0; i < 48; ++i) {
        const socket = net.connect(service.port, '127.0.0.1');
        await new Promise((done) => socket.on('connect', done));
        sockets.push(socket);
      }
      // The 48 idle connections are being served; one more is turned away.
      await waitFor(async () => (await rawExchange(service.port, request('GET', '/v1/sensors', { host: `127.0.0.1:${service.port}` }))).status === 503, 3000);
    } finally {
      for (const socket of sockets) socket.destroy();
    }
    await waitFor(async () => (await fetch(`${service.url}/v1/sensors`)).status === 200, 3000);
  });

  test('every request is in the service log', () => {
    assert.match(service.log(), /http GET \/v1\/sensors 200 from 127\.0\.0\.1:\d+ [\d.]+ ms/);
    assert.match(service.log(), /http GET \/v1\/sensors 403 from .* origin https:\/\/attendance\.example/);
    assert.match(service.log(), /http POST \/v1\/sensors\/0\/capture 409 result -11/);
  });
});

test('the service refuses to start on any address but the loopback, or for a wildcard origin', () => {
  const cases = [
    [['--http', '0.0.0.0:8181'], /loopback only/],
    [['--http', '192.168.1.10:8181'], /loopback only/],
    [['--http', 'localhost:8181'], /loopback only/],
    [['--http', '127.0.0.1:99999'], /port/],
    [['--http', '127.0.0.1:0', '--http-allow-origin', '*'], /--http-allow-origin \*/],
    [['--http', '127.0.0.1:0', '--http-allow-origin', 'null'], /--http-allow-origin null/],
    [['--http', '127.0.0.1:0', '--http-allow-origin', 'https://app.example/path'], /without a path/],
  ];
  for (const [args, message] of cases) {
    const run = spawnSync(join(buildDir, 'bin/kvcapture-service'), ['--simulate', ...args], { encoding: 'utf8', timeout: 30000 });
    assert.equal(run.status, 1, args.join(' '));
    assert.match(run.stderr, message, args.join(' '));
  }
});

describe('captures', () => {
  // Person 1 four times (three to enrol, one to verify), then a stranger.
  let service;
  before(async () => {
    service = await startService(['--fingers', '1,1,1,1,6', '--finger-seed', '21', '--finger-arrives-ms', '300',
      '--finger-stays-ms', '400', '--http-allow-matching']);
  });
  after(() => service?.stop());

  const capture = async (body) => {
    const answer = await fetch(`${service.url}/v1/sensors/0/capture`, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(answer.status, 200);
    return answer.json();
  };

  test('enrol with three captures, verify the person, refuse a stranger, identify', async () => {
    const events = followEvents(service, 0);
    await events.ready;
    const templates = [];
    for (let i = 0; i < 3; ++i) {
      const captured = await capture({ waitForLift: true, language: i === 0 ? 1 : 2, record: i === 0 });
      assert.equal(captured.result, 0);
      assert.equal(captured.template.result, 0, captured.template.message);
      assert.equal(captured.template.base64.length, 344);
      assert.ok(captured.template.minutiae.length > 5);
      for (const m of captured.template.minutiae) assert.ok(m.x >= 0 && m.x < 256 && m.y >= 0 && m.y < 304);
      const png = Buffer.from(captured.image.png, 'base64');
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      assert.equal(png.readUInt32BE(16), 256);
      assert.equal(png.readUInt32BE(20), 304);
      if (i === 0) {
        const record = Buffer.from(captured.record, 'base64');
        assert.equal(record.length, 77878);
        assert.equal(record.subarray(0, 3).toString(), 'FIR');
      } else {
        assert.equal(captured.record, undefined);
      }
      templates.push(captured.template.base64);
    }
    const seen = events.stop();
    const names = seen.map((event) => event.type);
    for (const name of ['waiting', 'frame', 'finger', 'lift', 'done']) assert.ok(names.includes(name), `${name} in ${names}`);
    const prompts = seen.filter((event) => event.type === 'lift').map((event) => event.prompt);
    assert.deepEqual(prompts, ['请拿开手指...', 'Please remove finger...', 'Please remove finger...']);
    assert.ok(seen.filter((event) => event.type === 'frame').every((event) => Buffer.from(event.png, 'base64').subarray(1, 4).toString() === 'PNG'));

    const enrolled = await (await fetch(`${service.url}/v1/enrol`, { method: 'POST', body: JSON.stringify({ templates }) })).json();
    assert.equal(enrolled.result, 0);
    assert.equal(enrolled.template.length, 344);

    const verify = async (probe) => (await fetch(`${service.url}/v1/verify`, {
      method: 'POST', body: JSON.stringify({ enrolled: enrolled.template, probe }) })).json();
    const same = await capture({});
    assert.deepEqual(await verify(same.template.base64), { result: 0, match: true, message: 'match' });
    const stranger = await capture({});
    assert.equal(stranger.template.result, 0);
    assert.deepEqual(await verify(stranger.template.base64), { result: -1, match: false, message: 'no match' });

    const identify = await (await fetch(`${service.url}/v1/identify`, { method: 'POST', body: JSON.stringify({
      probe: same.template.base64, gallery: [{ id: 7, template: enrolled.template }, { id: 9, template: stranger.template.base64 }],
    }) })).json();
    assert.equal(identify.result, 0);
    assert.equal(identify.candidates[0].id, 7);
    // Three templates of two fingers make no enrolment.
    const mixed = await (await fetch(`${service.url}/v1/enrol`, { method: 'POST',
      body: JSON.stringify({ templates: [templates[0], templates[1], stranger.template.base64] }) })).json();
    assert.equal(mixed.result, -1);
  });
});

/** The server-sent events of a sensor, read until stop(). */
function followEvents(service, sensor) {
  const controller = new AbortController();
  const events = [];
  let readyResolve;
  const ready = new Promise((done) => { readyResolve = done; });
  (async () => {
    const answer = await fetch(`${service.url}/v1/sensors/${sensor}/events`, { signal: controller.signal });
    assert.equal(answer.headers.get('content-type'), 'text/event-stream');
    const decoder = new TextDecoder();
    let buffered = '';
    for await (const chunk of answer.body) {
      buffered += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        const block = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        const type = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (type === 'ready') readyResolve();
        else if (type) events.push({ type, ...JSON.parse(data) });
      }
    }
  })().catch(() => {});
  return { ready, stop: () => { controller.abort(); return events; } };
}

async function waitFor(condition, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail(`not within ${ms} ms`);
}

function count(service, pattern) {
  return service.log().split('\n').filter((line) => pattern.test(line)).length;
}

async function waitForLog(service, pattern, ms, times = 1) {
  await waitFor(() => count(service, pattern) >= times, ms)
    .catch(() => assert.fail(`${pattern} not ${times} times in the log:\n${service.log()}`));
}
