// The 64-bit Windows service under Wine answers the web API: GET /v1/sensors
// on its simulated sensor, and the Host rule. Runs where the win64 build and
// Wine are there (scripts/test-web.sh --wine), in the build tree's prefix
// (scripts/wine-run.sh; KV_WINEPREFIX for another).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { sourceDir } from './service.js';

const win64 = process.env.KV_WIN64_BUILD_DIR ?? join(sourceDir, 'build/win64');
const program = join(win64, 'bin/kvcapture-service.exe');
const skip = !existsSync(program) ? `no ${program} (scripts/build.sh win64)`
  : !existsSync('/usr/lib/wine/wine64') ? 'no 64-bit Wine' : false;
if (skip) console.log(`# Wine smoke test skipped: ${skip}`);

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

test('the 64-bit service under Wine answers GET /v1/sensors', { skip, timeout: 240000 }, async () => {
  const port = await freePort();
  // Its own process group, so that the test ends Wine's processes of it.
  const child = spawn(join(sourceDir, 'scripts/wine-run.sh'),
    [program, '--simulate', '--http', `127.0.0.1:${port}`, '--fingers', 'none'],
    { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (text) => { output += text; });
  child.stderr.on('data', (text) => { output += text; });
  try {
    let answer = null;
    const deadline = Date.now() + 180000;
    while (!answer && Date.now() < deadline && child.exitCode === null) {
      answer = await fetch(`http://127.0.0.1:${port}/v1/sensors`).then((r) => r.json()).catch(() => null);
      if (!answer) await new Promise((done) => setTimeout(done, 500));
    }
    assert.ok(answer, `no answer on port ${port}:\n${output}`);
    assert.equal(answer.result, 0);
    assert.equal(answer.count, 1);
    assert.match(answer.sensors[0].serial, /^SN\d{6}$/);
    const refused = await fetch(`http://127.0.0.1:${port}/v1/sensors`, { headers: { Origin: 'https://intruder.example' } });
    assert.equal(refused.status, 403);
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
  }
});
