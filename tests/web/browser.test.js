// The demo page in headless Chromium against the service on simulated
// sensors: it enrols a synthetic person, verifies them, refuses a stranger
// and cancels a capture through its AbortSignal; a page of an origin the
// service does not allow is refused. Screenshots go to the build tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';
import { buildDir, sourceDir, startService } from './service.js';

const chromiumPath = process.env.KV_CHROMIUM ?? '/usr/bin/chromium';
const playwrightDir = process.env.KV_PLAYWRIGHT_DIR ?? join(buildDir, 'web-test-deps');
const screenshots = join(buildDir, 'test-output/web');

function loadPlaywright() {
  try {
    return createRequire(join(playwrightDir, 'package.json'))('playwright-core');
  } catch {
    return null;
  }
}
const playwright = loadPlaywright();
const skip = !existsSync(chromiumPath)
  ? `no Chromium at ${chromiumPath} (Debian's package chromium)`
  : !playwright ? `no playwright-core in ${playwrightDir} (scripts/test-web.sh installs it)` : false;
if (skip) console.log(`# browser tests skipped: ${skip}`);

/** A static server of web/ on a free loopback port: the demo's own origin. */
async function serveWeb() {
  const root = join(sourceDir, 'web');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };
  const server = createServer((req, res) => {
    const path = normalize(join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!path.startsWith(root + sep) || !existsSync(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

let web;
let stranger;
let service;
let browser;
before(async () => {
  if (skip) return;
  mkdirSync(screenshots, { recursive: true });
  web = await serveWeb();
  stranger = await serveWeb();
  // Person 1 three times to enrol and once to verify, person 6 (a stranger),
  // then a touch that never comes (the cancel).
  service = await startService(['--fingers', '1,1,1,1,6,none', '--finger-seed', '21', '--finger-arrives-ms', '300',
    '--finger-stays-ms', '400', '--http-allow-matching', '--http-allow-origin', web.origin]);
  browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  if (process.env.KV_WEB_DEBUG) console.log(service?.log());
  await browser?.close();
  await service?.stop();
  web?.close();
  stranger?.close();
});

async function openDemo(origin) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${origin}/demo/index.html?service=${encodeURIComponent(service.url)}`);
  return { page, errors };
}

async function outcome(page, expected, timeout = 30000) {
  await page.waitForSelector(`#result[data-outcome="${expected}"]`, { timeout }).catch(async () => {
    assert.fail(`expected ${expected}; the page says: ${await page.textContent('#result')} / ${await page.textContent('#status')}`);
  });
  return page.textContent('#result');
}

test('the demo page enrols, verifies, refuses a stranger and cancels', { skip }, async () => {
  const { page, errors } = await openDemo(web.origin);
  await page.waitForSelector('#status:text("Ready.")');
  assert.match(await page.textContent('#sensor'), /Sensor 0 \(SN000001\)/);

  await page.fill('#name', 'Ada Lovelace');
  await page.click('#enrol');
  assert.match(await outcome(page, 'enrolled'), /Ada Lovelace is enrolled/);
  assert.equal(await page.locator('#touches img').count(), 3);
  assert.match(await page.textContent('#events'), /prompt: Please remove finger\.\.\./);
  await page.screenshot({ path: join(screenshots, 'demo-enrolled.png') });

  await page.click('#verify');
  assert.match(await outcome(page, 'match'), /Verified: this is Ada Lovelace/);
  assert.match(await page.textContent('#quality'), /\d+ minutiae, quality \d+/);
  await page.screenshot({ path: join(screenshots, 'demo-verified.png') });

  await page.click('#verify');
  assert.match(await outcome(page, 'no-match'), /Not Ada Lovelace/);

  // No finger comes: the page's Cancel aborts the capture's signal.
  await page.click('#verify');
  await page.waitForSelector('#status:text("place your finger")');
  await page.waitForSelector('#cancel:not([disabled])');
  await page.click('#cancel');
  assert.match(await outcome(page, 'error', 10000), /the capture was cancelled \(-2\)/);
  assert.equal(await page.getAttribute('#result', 'data-code'), '-2');
  await page.screenshot({ path: join(screenshots, 'demo-cancelled.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a page of an origin the service does not allow is refused', { skip }, async () => {
  const { page } = await openDemo(stranger.origin);
  assert.match(await outcome(page, 'error', 10000), /does not allow this page/);
  // The page's own request never gets an answer it may read.
  const refused = await page.evaluate(async (url) => {
    try {
      await fetch(`${url}/v1/sensors`);
      return 'answered';
    } catch (error) {
      return error.name;
    }
  }, service.url);
  assert.equal(refused, 'TypeError');
  assert.match(service.log(), new RegExp(`GET /v1/sensors 403 .*origin ${stranger.origin}`));
  await page.screenshot({ path: join(screenshots, 'demo-refused.png') });
  await page.close();
});
