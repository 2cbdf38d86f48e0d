// A phone pairs with Glimmet the way a user does it: the QR code from the
// control plane is decoded, headless Chromium (a fake camera) opens the link,
// accepts the certificate and streams; then the manual page registers an
// IP-webcam URL. Run inside the namespace made by run-in-netns.sh.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const BINARY = process.argv[2];
const PORT = 7777; // the namespace is private: the default port is free
const API = `http://127.0.0.1:${PORT}`;
const LAN = "10.77.0.1";
const CHROMIUM = "/usr/lib/chromium/chromium";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

async function api(method, path) {
  const r = await fetch(API + path, { method });
  const type = r.headers.get("content-type") || "";
  return { status: r.status, type, body: type.includes("json") ? await r.json() : await r.text() };
}

function decodeQr(svg, dir) {
  writeFileSync(join(dir, "qr.svg"), svg);
  execFileSync("rsvg-convert", ["-o", join(dir, "qr.png"), join(dir, "qr.svg")]);
  const out = execFileSync("zbarimg", ["-q", "--raw", join(dir, "qr.png")], { stdio: ["ignore", "pipe", "ignore"] });
  return out.toString().trim();
}

const work = mkdtempSync(join(tmpdir(), "glimmet-pairing-e2e-"));
const config = join(work, "config");
const glimmet = spawn(BINARY, ["--headless"], {
  env: { ...process.env, GLIMMET_PORT: String(PORT), XDG_CONFIG_HOME: config },
  stdio: ["ignore", "ignore", "inherit"],
});
let browser;
let failed = false;

try {
  await until("the control plane", async () => (await api("GET", "/api/health")).status === 200);

  // --- the session and its QR code ---
  const start = await api("POST", "/api/connect/start");
  assert.equal(start.status, 200, JSON.stringify(start.body));
  const info = start.body.info;
  assert.equal(info.ip, LAN, "the pairing server is on the LAN address");
  assert.match(info.url, new RegExp(`^https://10\\.77\\.0\\.1:${info.port}/\\?t=[0-9a-f]{32}$`));
  const qr = await api("GET", "/api/connect/qr.svg");
  assert.equal(qr.type, "image/svg+xml");
  const link = decodeQr(qr.body, work);
  assert.equal(link, info.url, "the QR code holds the session URL");
  const token = new URL(link).searchParams.get("t");

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
      "--ignore-certificate-errors",
    ],
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: true, permissions: ["camera"] });

  // --- the camera page streams JPEG frames as live:phone ---
  const phone = await context.newPage();
  let jpegsSent = 0;
  let otherSent = 0;
  phone.on("websocket", (ws) => {
    assert.equal(ws.url(), `wss://${LAN}:${info.port}/stream?t=${token}&name=phone`);
    ws.on("framesent", (frame) => {
      const p = frame.payload;
      if (Buffer.isBuffer(p) && p.length >= 4 && p[0] === 0xff && p[1] === 0xd8) jpegsSent++;
      else otherSent++;
    });
  });
  await phone.goto(link);
  assert.equal(await phone.title(), "Glimmet — this phone as a camera");
  await until("the phone page to go live", async () =>
    (await phone.textContent("#status")) === "Live — your computer sees this camera");
  const live = await until("liveDevice live:phone", async () => {
    const s = (await api("GET", "/api/connect/status")).body;
    return s.liveDevice === "live:phone" && s;
  });
  assert.equal(live.active, true);
  assert.deepEqual(live.info, info);
  await until("JPEG frames from the page", async () => jpegsSent >= 3);
  assert.equal(otherSent, 0, "the page sends nothing but JPEG frames");

  // The phone's frames come out of the frame endpoint.
  const frame = await fetch(`${API}/api/frame.jpg?device=live:phone`);
  assert.equal(frame.status, 200, `live:phone answered ${frame.status}: ${await frame.clone().text()}`);
  const bytes = Buffer.from(await frame.arrayBuffer());
  assert.ok(bytes[0] === 0xff && bytes[1] === 0xd8, "the live frame is a JPEG");

  // Flip asks for the other camera and goes live again.
  await phone.click("#flip");
  await until("live again after Flip", async () =>
    (await phone.textContent("#status")) === "Live — your computer sees this camera");

  // --- the manual page registers an IP-webcam URL ---
  const manual = await context.newPage();
  await manual.goto(`https://${LAN}:${info.port}/manual?t=${token}`);
  assert.equal(await manual.title(), "Connect a phone to Glimmet");
  await manual.fill("#url", "  10.77.0.9:8080/  ");
  await manual.click("button[type=submit]");
  await until("the manual page's confirmation", async () =>
    (await manual.textContent("#message")) === "Connected. Look at Glimmet on your computer.");
  const registered = (await api("GET", "/api/connect/status")).body;
  assert.equal(registered.registered, true);
  const state = JSON.parse(readFileSync(join(config, "glimmet", "state.json"), "utf8"));
  assert.deepEqual(state.sources, [{ name: "phone", url: "http://10.77.0.9:8080/shot.jpg" }]);

  // A stale link says so, and registers nothing.
  const stale = await context.newPage();
  await stale.goto(`https://${LAN}:${info.port}/manual?t=${"0".repeat(32)}`);
  await stale.fill("#name", "other");
  await stale.fill("#url", "rtsp://10.77.0.9/live");
  await stale.click("button[type=submit]");
  await until("the stale page's refusal", async () =>
    (await stale.textContent("#message")) ===
      "Link expired. This pairing code is no longer valid. Start pairing again from Glimmet.");
  const after = JSON.parse(readFileSync(join(config, "glimmet", "state.json"), "utf8"));
  assert.equal(after.sources.length, 1);

  // --- stop: the session ends, the running stream goes on ---
  const stop = await api("POST", "/api/connect/stop");
  assert.deepEqual(stop.body, { active: false });
  const stopped = (await api("GET", "/api/connect/status")).body;
  assert.equal(stopped.active, false);
  assert.equal(stopped.liveDevice, "live:phone");
  const before = jpegsSent;
  await until("frames after the stop", async () => jpegsSent > before + 2);
  assert.equal((await api("GET", "/api/connect/qr.svg")).status, 404);

  // Closing the phone's page ends its live source.
  await phone.close();
  await until("liveDevice gone", async () => (await api("GET", "/api/connect/status")).body.liveDevice === null);
  console.log("pairing end to end: ok");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close().catch(() => {});
  glimmet.kill("SIGTERM");
  await sleep(200);
  if (existsSync(work)) rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
