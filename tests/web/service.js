// Starts kvcapture-service on simulated sensors with its web API on a free
// loopback port, and stops it again: the tests' one service helper.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';

export const buildDir = resolve(process.env.KV_BUILD_DIR ?? 'build/native');
export const sourceDir = resolve(import.meta.dirname, '../..');

/**
 * @param {string[]} args  more options of the service
 * @param {{program?: string[]}} [options]  the command that runs the service (for Wine)
 */
export async function startService(args, { program } = {}) {
  const socketDir = mkdtempSync(join(tmpdir(), 'kvweb-'));
  const command = program ?? [join(buildDir, 'bin/kvcapture-service')];
  const child = spawn(command[0], [...command.slice(1), '--simulate', '--socket-dir', socketDir, '--http',
    '127.0.0.1:0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  const port = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`the service did not start:\n${log}`)), 60000);
    child.stderr.on('data', (text) => {
      log += text;
      const found = /web API on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
      if (found) {
        clearTimeout(timer);
        resolvePort(Number(found[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the service ended (${code}):\n${log}`));
    });
  });
  const service = {
    port,
    url: `http://127.0.0.1:${port}`,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.on('exit', done));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(socketDir, { recursive: true, force: true });
    },
  };
  return service;
}

/**
 * One HTTP exchange written by hand on a socket, for the requests fetch
 * will not send (another Host, oversized headers). Resolves with the status
 * line's code, the headers and the body.
 * @param {number} port
 * @param {string} request
 */
export function rawExchange(port, request) {
  return new Promise((resolveAnswer, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    // The answer is whole once its Content-Length has come (the service may
    // keep the connection open after a request it could not read).
    const answer = () => {
      const end = text.indexOf('\r\n\r\n');
      if (end < 0) return null;
      const [statusLine, ...lines] = text.slice(0, end).split('\r\n');
      const headers = Object.fromEntries(lines.map((line) => {
        const colon = line.indexOf(':');
        return [line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim()];
      }));
      const body = text.slice(end + 4);
      if (body.length < Number(headers['content-length'] ?? 0)) return null;
      return { status: Number(statusLine.split(' ')[1]), headers, body };
    };
    socket.setEncoding('latin1');
    socket.setTimeout(10000, () => socket.destroy(new Error('no answer within 10 s')));
    socket.on('data', (chunk) => {
      text += chunk;
      const whole = answer();
      if (whole) {
        socket.destroy();
        resolveAnswer(whole);
      }
    });
    socket.on('error', reject);
    socket.on('close', () => resolveAnswer(answer() ?? { status: 0, headers: {}, body: text }));
    socket.write(request);
  });
}

/** A request that closes the connection after its answer. */
export function request(method, path, { host, headers = {}, body = '' } = {}) {
  const lines = [`${method} ${path} HTTP/1.1`];
  if (host !== null) lines.push(`Host: ${host}`);
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  if (body) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  lines.push('Connection: close');
  return `${lines.join('\r\n')}\r\n\r\n${body}`;
}
