// Shared pieces of the page tests: the real glimmet on a free port, a loopback
// server for the page files (Chromium has no glimmet:// scheme), Debian's
// Chromium, and a stand-in for the window shell's `api_port` command.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

export const UI_DIR = fileURLToPath(new URL('../../ui/', import.meta.url));
const BINARY = process.env.GLIMMET_BINARY;
const CHROMIUM = '/usr/lib/chromium/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Serves the page files from ui/ exactly as they are compiled into the binary.
export async function servePage() {
  const server = createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname.slice(1) || 'index.html';
    const type = TYPES[name.slice(name.lastIndexOf('.'))];
    if (!type || name.includes('/')) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': type }).end(readFileSync(join(UI_DIR, name)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// `glimmet --headless --demo-camera` (or `args`) with a fresh config
// directory, treating `pageOrigin` as the window page's origin.
export async function startGlimmet(pageOrigin, args = ['--headless', '--demo-camera']) {
  if (!BINARY) throw new Error('GLIMMET_BINARY is not set (run through CTest)');
  const port = await freePort();
  const config = mkdtempSync(join(tmpdir(), 'glimmet-page-'));
  const child = spawn(BINARY, args, {
    env: {
      ...process.env,
      GLIMMET_PORT: String(port),
      XDG_CONFIG_HOME: config,
      GLIMMET_TEST_WINDOW_ORIGIN: pageOrigin,
      // pairing sessions listen on loopback, so no local network is needed
      GLIMMET_TEST_PAIRING_ADDRESS: '127.0.0.1',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const health = await fetch(`http://127.0.0.1:${port}/api/health`);
      if (health.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline || child.exitCode !== null) throw new Error(`glimmet did not start: ${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    config,
    api: (path, init) => fetch(`http://127.0.0.1:${port}/api${path}`, init),
    stop() {
      child.kill('SIGKILL');
      rmSync(config, { recursive: true, force: true });
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// A page with the shell stand-in answering `api_port` with `port` (none: the
// page runs as in an ordinary browser). `requests` records every request.
export async function openPage(browser, origin, port, { userAgent, fakeClock = false } = {}) {
  const context = await browser.newContext(userAgent ? { userAgent } : {});
  if (port !== undefined) {
    await context.addInitScript((answer) => {
      window.webkit = { messageHandlers: { api_port: { postMessage: async () => answer } } };
    }, port);
  }
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  // The page's timers then move only when the test moves the clock.
  if (fakeClock) await page.clock.install();
  const requests = [];
  page.on('request', (request) => requests.push({ method: request.method(), url: request.url() }));
  await page.goto(`${origin}/index.html`);
  return { page, requests, close: () => context.close() };
}

// Waits until the status line leaves "starting…" and returns it.
export async function settledStatus(page) {
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'starting…');
  return page.textContent('#status');
}

// Opens a collapsible section the way a user does, by its summary.
export async function openSection(page, id) {
  if (!(await page.$eval(`#${id}`, (section) => section.open))) await page.click(`#${id} > summary`);
}

// --- a phone, played from Node against the pairing server on loopback ---
// The pairing server's certificate is self-signed, as it is for a real phone.

// The pairing port and token of the open session, read from its link.
export async function pairingSession(glimmet) {
  const { active, info } = await (await glimmet.api('/connect/status')).json();
  if (!active) throw new Error('no pairing session is open');
  const url = new URL(info.url);
  return { port: Number(url.port), token: url.searchParams.get('t') };
}

// Opens the phone's frame stream; resolves once the socket is open.
export function phoneStream({ port, token }, name) {
  const query = new URLSearchParams({ t: token, name });
  const socket = new WebSocket(`wss://127.0.0.1:${port}/stream?${query}`, { rejectUnauthorized: false });
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
    socket.once('unexpected-response', (_, response) => reject(new Error(`stream refused: ${response.statusCode}`)));
  });
}

// POSTs `fields` as a form to the pairing server; resolves to the status and body.
export function phoneForm({ port }, path, fields) {
  const body = new URLSearchParams(fields).toString();
  return new Promise((resolve, reject) => {
    const request = httpsRequest({
      host: '127.0.0.1', port, path, method: 'POST', rejectUnauthorized: false,
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'content-length': Buffer.byteLength(body) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    request.on('error', reject);
    request.end(body);
  });
}
