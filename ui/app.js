// The Glimmet window page. Everything goes through the control plane's HTTP
// API; the shell is asked only for the port (served by the control plane
// itself, the page calls the API of its own origin). The page keeps no state beyond
// what is on screen: a reload starts afresh from the settings.
'use strict';

let API = 'http://127.0.0.1:7777/api';
let live = false;
let liveTimer = null;
let currentKind = 'camera';
let pairTimer = null;
let pairHintTimer = null;

const NO_CAMERA = 'No camera found. Plug in a USB webcam — any UVC camera works, and no driver is needed.';
const FIXED_FOCUS =
  'This camera has fixed focus — fine for a wide view, but it cannot be adjusted from here and will not resolve small detail.';
// The locked sharpness must stand this far above the curve's median to count
// as a real peak.
const PEAK_FACTOR = 1.15;
// A phone that has not arrived this long after the code went up is most
// likely kept out by this computer (its firewall, or on Windows a network
// marked Public) or on another network.
const PAIR_HINT_AFTER_MS = 20000;

const $ = (id) => document.getElementById(id);
const show = (element, visible) => element.toggleAttribute('hidden', !visible);
const setStatus = (text) => { $('status').textContent = text; };

function banner(text) {
  $('banner').textContent = text;
  show($('banner'), text !== '');
}

// GET without a body, POST with a JSON body. Fails with the answer's `error`,
// or "HTTP <status>" when the answer carries none.
async function api(path, body) {
  const init = body === undefined
    ? {}
    : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
  const response = await fetch(API + path, init);
  let answer = {};
  try {
    answer = await response.json();
  } catch {
    answer = {};
  }
  if (answer === null || typeof answer !== 'object') answer = {};
  if (!response.ok) {
    throw new Error(answer.error !== undefined ? answer.error : `HTTP ${response.status}`);
  }
  return answer;
}

const selectedDevice = () => $('device').value;

// The clients `glimmet mcp install` knows.
const MCP_CLIENTS = ['claude-code', 'claude-desktop', 'vscode', 'cursor', 'codex', 'gemini'];

function agentSnippet(port) {
  return [
    'glimmet look --out /tmp/view.jpg   # focus, then photograph',
    'glimmet snap --out /tmp/view.jpg   # photograph, no refocus',
    'glimmet focus                      # sweep the lens only',
    '',
    '# or straight over HTTP:',
    `curl -s -o view.jpg http://127.0.0.1:${port}/api/frame.jpg`,
    '',
    '# or as MCP tools, set up once in the agent\'s client:',
    ...MCP_CLIENTS.map((client) => `glimmet mcp install ${client}`),
  ].join('\n');
}

function apiPort() {
  const url = new URL(API);
  return url.port || (url.protocol === 'https:' ? '443' : '80');
}

// --- devices and preview ---

// Fills the device list, selecting `preferred` when it is there. False when
// there is no device at all (a failed listing counts as none).
async function loadDevices(preferred) {
  let devices = [];
  try {
    ({ devices = [] } = await api('/devices'));
  } catch {
    devices = [];
  }
  const select = $('device');
  select.replaceChildren();
  if (devices.length === 0) {
    banner(NO_CAMERA);
    setStatus('no camera');
    return false;
  }
  for (const device of devices) {
    const text = device.focusable ? device.name : `${device.name}  (fixed focus)`;
    select.add(new Option(text, device.id));
  }
  select.value = devices.some((d) => d.id === preferred) ? preferred : devices[0].id;
  const chosen = devices.find((d) => d.id === select.value);
  currentKind = chosen.kind || 'camera';
  $('focus').disabled = !chosen.focusable;
  // A camera the system keeps from this program says what to change.
  banner(chosen.note || (chosen.focusable ? '' : FIXED_FOCUS));
  return true;
}

// The preview keeps its webcam streaming for a little longer than its tick,
// so each frame is the newest the camera took rather than a reopened one.
const PREVIEW_KEEP_WARM_S = 3;

function frameUrl() {
  let url = `${API}/frame.jpg?nonce=${Date.now()}&keepWarm=${PREVIEW_KEEP_WARM_S}`;
  const device = selectedDevice();
  if (device) url += `&device=${encodeURIComponent(device)}`;
  return url;
}

// When the frame now loading was asked for; 0 when none is loading.
let frameAskedAt = 0;
// A load that has taken this long no longer holds up the preview.
const FRAME_PATIENCE_MS = 10000;

// A newer address replaces a load still in progress; a frame that fails
// leaves the image broken until the next one loads.
function refreshFrame() {
  frameAskedAt = Date.now();
  $('frame').src = frameUrl();
}

// The preview's tick asks for the next frame only once the last one has
// arrived: a camera slower than the tick would otherwise pile up abandoned
// requests on the camera, and agents' frames would wait behind all of them.
function liveTick() {
  if (frameAskedAt === 0 || Date.now() - frameAskedAt > FRAME_PATIENCE_MS) refreshFrame();
}

function setLive(on) {
  live = on;
  $('live').textContent = on ? '◼ Stop' : '▶ Live';
  clearInterval(liveTimer);
  liveTimer = null;
  if (on) {
    refreshFrame();
    liveTimer = setInterval(liveTick, 500);
  }
}

// The screen is shown one frame at a time; every other kind runs live.
function applyKind() {
  if (currentKind === 'screen') {
    setLive(false);
    refreshFrame();
  } else {
    setLive(true);
  }
}

async function onDeviceChange() {
  show($('curve'), false);
  show($('curveNote'), false);
  await loadDevices(selectedDevice());
  await loadControls();
  applyKind();
}

// --- autofocus ---

function median(values) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function drawCurve(sweep) {
  const [low, high] = Array.isArray(sweep.range) ? sweep.range : [sweep.range.min, sweep.range.max];
  const samples = [...sweep.samples].sort((a, b) => a.focus - b.focus);
  const sharpness = samples.map((s) => s.sharpness);
  const peak = Math.max(1, ...sharpness);
  const span = Math.max(1, high - low);
  const x = (focus) => ((focus - low) / span) * 100;

  $('curveLine').setAttribute('points', samples.map((s) => `${x(s.focus)},${30 - (s.sharpness / peak) * 28}`).join(' '));
  const mark = $('curveMark');
  mark.setAttribute('x1', x(sweep.focus));
  mark.setAttribute('x2', x(sweep.focus));

  // A real peak stands well above the typical sample; a flat curve means the
  // sweep saw no detail (too dark, too near, nothing in view).
  const reference = Math.max(1, median(sharpness));
  const flat = !(sweep.sharpness >= PEAK_FACTOR * reference);
  $('curveNote').textContent = flat
    ? `Locked ${sweep.focus}, but the curve is flat — it did not really find focus. Try more light, or move the camera nearer.`
    : `Locked ${sweep.focus} · sharpness ${Math.round(sweep.sharpness)} · one clear peak, which is what you want.`;
  show($('curve'), true);
  show($('curveNote'), true);
}

async function runFocus() {
  const button = $('focus');
  button.disabled = true;
  setStatus('sweeping the lens…');
  try {
    const { sweep } = await api('/focus', { device: selectedDevice() });
    drawCurve(sweep);
    refreshFrame();
    // The sweep moved the lens and switched autofocus off: show where it left them.
    await loadControls();
    setStatus(`focus ${sweep.focus}`);
    banner('');
  } catch (error) {
    banner(String(error));
    setStatus('focus failed');
  }
  button.disabled = false;
}

// --- camera controls ---

async function loadControls() {
  const box = $('controls');
  box.replaceChildren();
  let controls;
  try {
    ({ controls } = await api(`/controls?device=${encodeURIComponent(selectedDevice())}`));
  } catch (error) {
    box.textContent = String(error);
    return;
  }
  for (const control of controls) {
    const row = document.createElement('div');
    row.className = 'knob';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = control.name;
    name.title = control.name;
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = control.min;
    slider.max = control.max;
    slider.step = Math.max(1, control.step);
    slider.value = control.value;
    slider.dataset.control = control.name;
    const readout = document.createElement('span');
    readout.className = 'value';
    readout.textContent = slider.value;
    slider.addEventListener('input', () => { readout.textContent = slider.value; });
    slider.addEventListener('change', async () => {
      try {
        await api('/controls', { device: selectedDevice(), name: control.name, value: Number(slider.value) });
        if (!live) refreshFrame();
        banner('');
      } catch (error) {
        banner(String(error));
      }
    });
    row.append(name, slider, readout);
    box.append(row);
  }
}

// --- network sources ---

// A camera URL as the page shows it: the password of "user:password@" masked.
function maskPassword(url) {
  const start = url.indexOf('://') < 0 ? 0 : url.indexOf('://') + 3;
  const slash = url.indexOf('/', start);
  const end = slash < 0 ? url.length : slash;
  const at = url.lastIndexOf('@', end - 1);
  if (at < start) return url;
  const colon = url.indexOf(':', start);
  if (colon < 0 || colon >= at - 1) return url;
  return `${url.slice(0, colon + 1)}***${url.slice(at)}`;
}

async function loadSources() {
  const list = $('srcList');
  list.replaceChildren();
  let sources;
  try {
    ({ sources } = await api('/sources'));
  } catch {
    return;
  }
  for (const source of sources) {
    const item = document.createElement('li');
    const text = document.createElement('span');
    text.textContent = `net:${source.name} — ${maskPassword(source.url)}`;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'link';
    remove.textContent = 'remove';
    remove.addEventListener('click', () => removeSource(source.name));
    item.append(text, ' ', remove);
    list.append(item);
  }
}

async function removeSource(name) {
  try {
    await api('/sources/remove', { name });
    await loadSources();
    await loadDevices(selectedDevice());
  } catch (error) {
    banner(String(error));
  }
}

async function addSource() {
  const name = $('srcName').value.trim();
  const url = $('srcUrl').value.trim();
  if (!name || !url) {
    banner('a phone camera needs a name and a URL');
    return;
  }
  try {
    await api('/sources', { name, url });
    $('srcName').value = '';
    $('srcUrl').value = '';
    banner('');
    await loadSources();
    await loadDevices(selectedDevice());
    setStatus(`added ${name} — pick it in the camera list`);
  } catch (error) {
    banner(String(error));
  }
}

// --- phone pairing ---

// The QR code is shown as an image made from the SVG text, so whatever the
// answer holds is only ever drawn, never run inside the page.
function showQr(svgText) {
  const image = document.createElement('img');
  image.alt = '';
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}`;
  $('qrImg').replaceChildren(image);
}

// What keeps a phone out, in the words of the system the page runs on (the
// page is shown on the computer Glimmet runs on).
function pairingHint(port) {
  if (/Windows/.test(navigator.userAgent)) {
    return 'No phone yet? Windows Defender Firewall may be keeping it out: allow Glimmet on private networks '
      + 'when Windows asks (installing Glimmet for everyone adds the rule), and if this Wi-Fi is marked Public, '
      + 'make it Private (Settings → Network & internet → the network\'s properties). The phone must be on the '
      + 'same Wi-Fi. glimmet doctor checks both.';
  }
  return `No phone yet? The phone must be on the same Wi-Fi as this computer, and this computer's firewall `
    + `must let it reach port ${port}.`;
}

function hidePairingHint() {
  clearTimeout(pairHintTimer);
  pairHintTimer = null;
  show($('qrHint'), false);
}

async function startPairing() {
  try {
    const { info } = await api('/connect/start', {});
    const svg = await (await fetch(`${API}/connect/qr.svg?nonce=${Date.now()}`)).text();
    showQr(svg);
    $('qrUrl').textContent = info.url;
    show($('qrBox'), true);
    banner('');
    setStatus('waiting for your phone to scan…');
    clearInterval(pairTimer);
    pairTimer = setInterval(pollPairing, 1500);
    hidePairingHint();
    pairHintTimer = setTimeout(() => {
      $('qrHint').textContent = pairingHint(info.port);
      show($('qrHint'), true);
    }, PAIR_HINT_AFTER_MS);
  } catch (error) {
    banner(String(error));
  }
}

async function stopPairing() {
  clearInterval(pairTimer);
  pairTimer = null;
  hidePairingHint();
  show($('qrBox'), false);
  try {
    await api('/connect/stop', {});
  } catch {
    // the session may already be gone
  }
}

async function pollPairing() {
  try {
    const state = await api('/connect/status');
    if (state.liveDevice) {
      clearInterval(pairTimer);
      pairTimer = null;
      hidePairingHint();
      show($('qrBox'), false);
      await loadDevices(state.liveDevice);
      applyKind();
      setStatus('phone camera connected — live');
    } else if (!state.active) {
      await stopPairing();
    } else if (state.registered === true) {
      const { sources = [] } = await api('/sources');
      const last = sources.at(-1);
      await stopPairing();
      await loadSources();
      await loadDevices(last ? `net:${last.name}` : selectedDevice());
      applyKind();
      setStatus(last ? `connected ${last.name}` : 'phone connected');
    }
  } catch {
    // a failed poll is followed by the next one
  }
}

// --- settings ---

async function save() {
  try {
    await api('/settings', {
      device: selectedDevice(),
      width: Number($('w').value),
      height: Number($('h').value),
      focusOnStart: $('focusOnStart').checked,
      startMinimised: $('startMinimised').checked,
      keepWarmSeconds: Number($('keepWarm').value),
    });
    setStatus('settings saved');
    banner('');
  } catch (error) {
    banner(String(error));
  }
}

// --- start ---

async function init() {
  const frame = $('frame');
  const frameDone = () => { frameAskedAt = 0; };
  frame.addEventListener('load', frameDone);
  frame.addEventListener('error', frameDone);

  try {
    const port = await window.webkit.messageHandlers.api_port.postMessage({});
    if (Number.isInteger(port)) API = `http://127.0.0.1:${port}/api`;
  } catch {
    // Opened outside the window shell. The control plane serves this page at
    // the root of its own origin: there the API is beside it. Anywhere else
    // keep the default port.
    if (/^https?:$/.test(location.protocol) && location.pathname === '/') API = `${location.origin}/api`;
  }

  let settings;
  try {
    settings = await api('/settings');
  } catch (error) {
    banner(`Glimmet's camera service is not answering: ${error}`);
    setStatus('offline');
    return;
  }

  $('snippet').textContent = agentSnippet(apiPort());
  $('focusOnStart').checked = settings.focusOnStart;
  $('startMinimised').checked = settings.startMinimised;
  $('w').value = settings.width;
  $('h').value = settings.height;
  $('keepWarm').value = settings.keepWarmSeconds ?? 0;

  // Without any device the page stays at "no camera" but still lets the user
  // add a network camera, pair a phone or change the settings.
  const found = await loadDevices(settings.device);
  if (found) await loadControls();
  await loadSources();
  if (found) {
    applyKind();
    setStatus('ready');
  }

  $('live').addEventListener('click', () => setLive(!live));
  $('focus').addEventListener('click', runFocus);
  $('device').addEventListener('change', onDeviceChange);
  $('save').addEventListener('click', save);
  $('srcAdd').addEventListener('click', addSource);
  $('qrConnect').addEventListener('click', startPairing);
  $('qrCancel').addEventListener('click', stopPairing);
}

init();
