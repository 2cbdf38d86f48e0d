// The window page in headless Chromium against the real control plane.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  freePort, launchBrowser, openPage, openSection, pairingSession, phoneForm, phoneStream, servePage, settledStatus,
  startGlimmet,
} from './harness.mjs';

let site;
let glimmet;
let browser;

before(async () => {
  site = await servePage();
  glimmet = await startGlimmet(site.origin);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  glimmet?.stop();
  site?.close();
});

const SNIPPET = (port) => [
  'glimmet look --out /tmp/view.jpg   # focus, then photograph',
  'glimmet snap --out /tmp/view.jpg   # photograph, no refocus',
  'glimmet focus                      # sweep the lens only',
  '',
  '# or straight over HTTP:',
  `curl -s -o view.jpg http://127.0.0.1:${port}/api/frame.jpg`,
  '',
  '# or as MCP tools, set up once in the agent\'s client:',
  'glimmet mcp install claude-code',
  'glimmet mcp install claude-desktop',
  'glimmet mcp install vscode',
  'glimmet mcp install cursor',
  'glimmet mcp install codex',
  'glimmet mcp install gemini',
].join('\n');

describe('start-up', () => {
  test('reaches "ready" with the demo camera selected, the preview loading and the snippet for the shell\'s port', async () => {
    const { devices } = await (await glimmet.api('/devices')).json();
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      assert.equal(await page.inputValue('#device'), devices[0].id);
      assert.equal(await page.textContent('#live'), '◼ Stop');
      await page.waitForFunction(() => {
        const frame = document.getElementById('frame');
        return frame.complete && frame.naturalWidth > 0;
      });
      assert.ok((await page.getAttribute('#frame', 'src'))
        .startsWith(`http://127.0.0.1:${glimmet.port}/api/frame.jpg?nonce=`));
      assert.equal(await page.textContent('#snippet'), SNIPPET(glimmet.port));
      assert.equal(await page.inputValue('#w'), '1920');
      assert.equal(await page.inputValue('#h'), '1080');
      assert.equal(await page.isChecked('#focusOnStart'), false);
      assert.equal(await page.isVisible('#curve'), false);
      assert.equal(await page.title(), 'Glimmet');
    } finally {
      await close();
    }
  });

  test('without any camera shows "no camera" and still lets the user add a source', async (t) => {
    const bare = await startGlimmet(site.origin, ['--headless']);
    try {
      const { devices } = await (await bare.api('/devices')).json();
      if (devices.length > 0) {
        t.skip('this machine has a camera of its own');
        return;
      }
      const { page, requests, close } = await openPage(browser, site.origin, bare.port);
      try {
        assert.equal(await settledStatus(page), 'no camera');
        assert.equal(await page.textContent('#banner'),
          'No camera found. Plug in a USB webcam — any UVC camera works, and no driver is needed.');
        await openSection(page, 'phones');
        await page.click('#srcAdd');
        assert.equal(await page.textContent('#banner'), 'a phone camera needs a name and a URL');
        assert.equal(requests.filter((r) => r.url.includes('/api/frame.jpg')).length, 0);
      } finally {
        await close();
      }
    } finally {
      bare.stop();
    }
  });

  test('shows the offline banner when nothing listens on the port, and wires nothing', async () => {
    const deadPort = await freePort();
    const { page, requests, close } = await openPage(browser, site.origin, deadPort);
    try {
      assert.equal(await settledStatus(page), 'offline');
      const banner = await page.textContent('#banner');
      assert.ok(banner.startsWith("Glimmet's camera service is not answering: "), banner);
      assert.ok(banner.length > "Glimmet's camera service is not answering: ".length, banner);
      assert.equal(await page.textContent('#snippet'), '');
      const before = requests.length;
      await openSection(page, 'setup');
      await openSection(page, 'phones');
      await page.click('#save');
      await page.click('#srcAdd');
      await page.waitForTimeout(200);
      assert.equal(requests.length, before, 'buttons have no effect while offline');
      assert.equal(await page.textContent('#status'), 'offline');
    } finally {
      await close();
    }
  });

  test('outside the shell keeps the default base on port 7777', async () => {
    const { page, requests, close } = await openPage(browser, site.origin, undefined);
    try {
      await page.waitForFunction(() => document.getElementById('status').textContent !== 'starting…');
      const api = requests.filter((r) => r.url.includes('/api/'));
      assert.equal(api[0].url, 'http://127.0.0.1:7777/api/settings');
    } finally {
      await close();
    }
  });
});

describe('served by the control plane', () => {
  test('at its root the page calls its own origin\'s API, lists the demo camera and shows a frame', async () => {
    const { devices } = await (await glimmet.api('/devices')).json();
    const context = await browser.newContext();
    context.setDefaultTimeout(30000);
    const page = await context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    try {
      const own = `http://127.0.0.1:${glimmet.port}`;
      await page.goto(`${own}/`);
      assert.equal(await settledStatus(page), 'ready');
      assert.deepEqual(await page.$$eval('#device option', (options) => options.map((o) => o.value)),
        devices.map((d) => d.id));
      await page.waitForFunction(() => {
        const frame = document.getElementById('frame');
        return frame.complete && frame.naturalWidth > 0;
      });
      const src = await page.getAttribute('#frame', 'src');
      assert.ok(src.startsWith(`${own}/api/frame.jpg?nonce=`));
      // The preview keeps the webcam streaming between its frames.
      assert.match(src, /&keepWarm=3(&|$)/);
      assert.equal(await page.textContent('#snippet'), SNIPPET(glimmet.port));
      assert.deepEqual(requests.filter((url) => !url.startsWith(`${own}/`)), []);
    } finally {
      await context.close();
    }
  });
});

describe('settings', () => {
  test('Save persists the fields and checkboxes, and a reload shows them', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      await openSection(page, 'setup');
      await page.fill('#w', '800');
      await page.fill('#h', '600');
      await page.fill('#keepWarm', '10');
      await page.check('#focusOnStart');
      await page.click('#save');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'settings saved');
      const saved = await (await glimmet.api('/settings')).json();
      const device = await page.inputValue('#device');
      assert.ok(device !== '');
      assert.deepEqual(saved, {
        device, width: 800, height: 600, focusOnStart: true, startMinimised: false, keepWarmSeconds: 10,
      });
      const file = join(glimmet.config, 'glimmet', 'settings.json');
      assert.ok(existsSync(file));
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).width, 800);

      await page.reload();
      await settledStatus(page);
      assert.equal(await page.inputValue('#w'), '800');
      assert.equal(await page.inputValue('#h'), '600');
      assert.equal(await page.inputValue('#keepWarm'), '10');
      assert.equal(await page.isChecked('#focusOnStart'), true);
    } finally {
      await close();
      await glimmet.api('/settings', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
    }
  });

  test('a refusal without a JSON body shows "Error: HTTP" and the status', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      await openSection(page, 'setup');
      await page.fill('#w', '1.5'); // not an unsigned integer: refused with a plain-text 422
      await page.click('#save');
      await page.waitForFunction(() => document.getElementById('banner').textContent.startsWith('Error:'));
      assert.equal(await page.textContent('#banner'), 'Error: HTTP 422');
      const saved = await (await glimmet.api('/settings')).json();
      assert.equal(saved.width, 1920);
    } finally {
      await close();
    }
  });
});

describe('Add without a name or URL', () => {
  test('Add with an empty or blank field shows the banner and sends nothing', async () => {
    const { page, requests, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      await openSection(page, 'phones');
      for (const [name, url] of [['', 'http://10.0.0.2:8080/shot.jpg'], ['phone', ''], ['  ', ' \t ']]) {
        await page.evaluate(() => { document.getElementById('banner').textContent = ''; });
        await page.fill('#srcName', name);
        await page.fill('#srcUrl', url);
        await page.click('#srcAdd');
        assert.equal(await page.textContent('#banner'), 'a phone camera needs a name and a URL');
      }
      await page.waitForTimeout(200);
      assert.equal(requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/sources')).length, 0);
    } finally {
      await close();
    }
  });
});

describe('sources', () => {
  test('Add registers a network camera, lists it and offers it; remove takes it away', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      const selected = await page.inputValue('#device');
      await openSection(page, 'phones');
      await page.fill('#srcName', '  phone ');
      await page.fill('#srcUrl', 'http://cam:s3cret@127.0.0.1:9/shot.jpg');
      await page.click('#srcAdd');
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('added'));
      assert.equal(await page.textContent('#status'), 'added phone — pick it in the camera list');
      assert.equal(await page.inputValue('#srcName'), '');
      assert.equal(await page.inputValue('#srcUrl'), '');
      // The page shows the password masked; the registry keeps the URL as given.
      assert.equal(await page.textContent('#srcList li span'), 'net:phone — http://cam:***@127.0.0.1:9/shot.jpg');
      const options = await page.$$eval('#device option', (all) => all.map((o) => o.value));
      assert.ok(options.includes('net:phone'), options.join());
      assert.equal(await page.inputValue('#device'), selected, 'the selection is kept');
      const { sources } = await (await glimmet.api('/sources')).json();
      assert.deepEqual(sources, [{ name: 'phone', url: 'http://cam:s3cret@127.0.0.1:9/shot.jpg' }]);

      await page.click('#srcList button.link');
      await page.waitForFunction(() => document.querySelectorAll('#srcList li').length === 0);
      await page.waitForFunction(() => ![...document.querySelectorAll('#device option')].some((o) => o.value === 'net:phone'));
      assert.deepEqual((await (await glimmet.api('/sources')).json()).sources, []);
    } finally {
      await close();
    }
  });

  test('a refused Add shows the control plane\'s message', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      await openSection(page, 'phones');
      await page.fill('#srcName', 'cam');
      await page.fill('#srcUrl', 'ftp://camera/shot.jpg');
      await page.click('#srcAdd');
      await page.waitForFunction(() => document.getElementById('banner').textContent.startsWith('Error: '));
      const { error } = await (await glimmet.api('/sources', {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name: 'cam', url: 'ftp://camera/shot.jpg' }),
      })).json();
      assert.equal(await page.textContent('#banner'), `Error: ${error}`);
    } finally {
      await close();
    }
  });
});

describe('camera', () => {
  test('Autofocus draws the curve and its note and reports the locked position', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      await page.click('#focus');
      await page.waitForFunction(() => /^focus -?\d+$/.test(document.getElementById('status').textContent),
        undefined, { timeout: 60000 });
      const locked = (await page.textContent('#status')).slice('focus '.length);
      assert.equal(await page.isVisible('#curve'), true);
      assert.equal(await page.isVisible('#curveNote'), true);
      assert.ok((await page.getAttribute('#curveLine', 'points')).split(' ').length > 3);
      assert.match(await page.textContent('#curveNote'), new RegExp(`^Locked ${locked}( ·|, but)`));
      assert.equal(await page.isEnabled('#focus'), true);
      // The sliders show where the sweep left the lens, with autofocus off.
      assert.equal(await page.inputValue('#controls input[data-control="Focus"]'), locked);
      const automatic = page.locator('#controls input[data-control="FocusAuto"]');
      if (await automatic.count()) assert.equal(await automatic.inputValue(), '0');
    } finally {
      await close();
    }
  });

  test('the live preview keeps going and never abandons a frame it asked for', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    const frames = (r) => r.url().includes('/api/frame.jpg');
    let finished = 0;
    const abandoned = [];
    page.on('requestfinished', (r) => { if (frames(r)) finished += 1; });
    page.on('requestfailed', (r) => { if (frames(r)) abandoned.push(r.failure()?.errorText); });
    try {
      assert.equal(await settledStatus(page), 'ready');
      await page.waitForFunction(() => document.getElementById('frame').naturalWidth > 0);
      const seen = finished;
      await page.waitForTimeout(3000);
      assert.ok(finished > seen, 'new frames keep arriving');
      assert.deepEqual(abandoned, []);
      await page.click('#live');
      assert.equal(await page.textContent('#live'), '▶ Live');
    } finally {
      await close();
    }
  });

  test('a released slider sets the control on the camera', async () => {
    const { devices } = await (await glimmet.api('/devices')).json();
    const query = `/controls?device=${encodeURIComponent(devices[0].id)}`;
    const { controls } = await (await glimmet.api(query)).json();
    const knob = controls.find((c) => c.kind === 'int' && c.name !== 'Focus' && c.max - c.min >= 2 * Math.max(1, c.step));
    assert.ok(knob, 'the demo camera has an integer control with room to move');
    const step = Math.max(1, knob.step);
    const target = knob.value + step <= knob.max ? knob.value + step : knob.value - step;
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      await openSection(page, 'knobs');
      await page.locator(`#controls input[data-control="${knob.name}"]`).fill(String(target));
      await page.waitForFunction(async ([url, name, value]) => {
        const answer = await (await fetch(url)).json();
        return answer.controls.find((c) => c.name === name).value === value;
      }, [`http://127.0.0.1:${glimmet.port}/api${query}`, knob.name, target]);
      assert.equal(await page.textContent('#banner'), '');
    } finally {
      await close();
      await glimmet.api('/controls', { method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ device: devices[0].id, name: knob.name, value: knob.value }) });
    }
  });
});

describe('device list', () => {
  const post = (path, body) => glimmet.api(path, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });

  test('a camera that cannot focus says "(fixed focus)", disables Autofocus and shows the banner', async () => {
    assert.equal((await post('/sources', { name: 'door', url: 'http://127.0.0.1:9/snap.jpg' })).status, 200);
    assert.equal((await post('/settings', { device: 'net:door' })).status, 200);
    const { devices } = await (await glimmet.api('/devices')).json();
    const door = devices.find((d) => d.id === 'net:door');
    assert.equal(door.focusable, false);
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      assert.equal(await page.inputValue('#device'), 'net:door');
      assert.equal(await page.textContent('#device option[value="net:door"]'), `${door.name}  (fixed focus)`);
      assert.equal(await page.textContent(`#device option[value="${devices[0].id}"]`), devices[0].name);
      assert.equal(await page.isEnabled('#focus'), false);
      assert.equal(await page.textContent('#banner'),
        'This camera has fixed focus — fine for a wide view, but it cannot be adjusted from here and will not resolve small detail.');
      // Back on the demo camera, Autofocus is offered again.
      await page.selectOption('#device', devices[0].id);
      await page.waitForFunction(() => !document.getElementById('focus').disabled);
      assert.equal(await page.textContent('#banner'), '');
    } finally {
      await close();
      await post('/sources/remove', { name: 'door' });
      await post('/settings', {});
    }
  });

  test('a saved device that is gone selects the first device', async () => {
    assert.equal((await post('/settings', { device: '7' })).status, 200);
    const { devices } = await (await glimmet.api('/devices')).json();
    assert.ok(!devices.some((d) => d.id === '7'));
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      assert.equal(await page.inputValue('#device'), devices[0].id);
      assert.equal(await page.isEnabled('#focus'), true);
    } finally {
      await close();
      await post('/settings', {});
    }
  });

  test('a slider whose step is 0 moves in steps of 1', async () => {
    // No camera here reports a step of 0: the camera's answer is altered on
    // its way to the page.
    const { devices } = await (await glimmet.api('/devices')).json();
    const answer = await (await glimmet.api(`/controls?device=${encodeURIComponent(devices[0].id)}`)).json();
    const knob = answer.controls.find((c) => c.kind === 'int' && c.step > 1) ?? answer.controls.find((c) => c.kind === 'int');
    assert.ok(knob);
    const altered = { ...answer, controls: answer.controls.map((c) => (c.name === knob.name ? { ...c, step: 0 } : c)) };
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await page.route('**/api/controls?*', (route) => (route.request().method() === 'GET'
        ? route.fulfill({ status: 200, contentType: 'application/json',
          headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(altered) })
        : route.continue()));
      await page.reload();
      assert.equal(await settledStatus(page), 'ready');
      await openSection(page, 'knobs');
      const slider = page.locator(`#controls input[data-control="${knob.name}"]`);
      assert.equal(await slider.getAttribute('step'), '1');
      assert.equal(await slider.inputValue(), String(knob.value));
    } finally {
      await close();
    }
  });
});

describe('phone pairing', () => {
  const status = async () => (await glimmet.api('/connect/status')).json();

  test('Connect shows a QR code of the link, and Cancel closes the session', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      await openSection(page, 'phones');
      await page.click('#qrConnect');
      await page.waitForFunction(() => document.getElementById('status').textContent === 'waiting for your phone to scan…');
      assert.equal(await page.isVisible('#qrBox'), true);
      const { active, info } = await status();
      assert.equal(active, true);
      assert.equal(await page.textContent('#qrUrl'), info.url);
      await page.waitForFunction(() => document.querySelector('#qrImg img')?.naturalWidth > 0);

      // The code on screen reads back as the session's link.
      const dir = mkdtempSync(join(tmpdir(), 'glimmet-qr-'));
      try {
        const png = join(dir, 'qr.png');
        writeFileSync(png, await page.locator('#qrImg').screenshot());
        const decoded = execFileSync('zbarimg', ['-q', '--raw', png], { stdio: ['ignore', 'pipe', 'ignore'] });
        assert.equal(decoded.toString().trim(), info.url);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }

      await page.click('#qrCancel');
      assert.equal(await page.isVisible('#qrBox'), false);
      await page.waitForFunction(async (url) => !(await (await fetch(url)).json()).active,
        `http://127.0.0.1:${glimmet.port}/api/connect/status`);
    } finally {
      await close();
      await glimmet.api('/connect/stop', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
    }
  });

  test('a session that ends elsewhere closes the QR box at the next poll', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      assert.equal(await settledStatus(page), 'ready');
      await openSection(page, 'phones');
      await page.click('#qrConnect');
      await page.waitForFunction(() => !document.getElementById('qrBox').hidden);
      await glimmet.api('/connect/stop', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
      await page.waitForFunction(() => document.getElementById('qrBox').hidden);
      assert.equal((await status()).active, false);
    } finally {
      await close();
    }
  });

  const stopSession = () => glimmet.api('/connect/stop', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}',
  });

  // Starts pairing from the page, as the user does.
  async function pairFromPage(page) {
    assert.equal(await settledStatus(page), 'ready');
    await openSection(page, 'phones');
    await page.click('#qrConnect');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'waiting for your phone to scan…');
  }

  test('no phone 20 s after Connect: a hint says what keeps it out, in the words of the system', async () => {
    const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) '
      + 'Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';
    // With the page's clock stopped, wait by asking the page from here.
    const until = async (page, check) => {
      for (let tries = 0; !(await page.evaluate(check)); tries += 1) {
        assert.ok(tries < 300, `never: ${check}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    const cases = [
      { userAgent: WINDOWS, hint: /Windows Defender Firewall.*marked Public, make it Private.*glimmet doctor/ },
      { userAgent: undefined, hint: /^No phone yet\? The phone must be on the same Wi-Fi .* reach port \d+\.$/ },
    ];
    for (const { userAgent, hint } of cases) {
      const { page, close } = await openPage(browser, site.origin, glimmet.port, { userAgent, fakeClock: true });
      try {
        await until(page, () => document.getElementById('status').textContent === 'ready');
        await openSection(page, 'phones');
        await page.click('#qrConnect');
        await until(page, () => document.getElementById('status').textContent === 'waiting for your phone to scan…');
        await page.clock.runFor(19000);
        assert.equal(await page.isVisible('#qrHint'), false, 'no hint before 20 s');
        await page.clock.runFor(2000);
        assert.equal(await page.isVisible('#qrHint'), true, 'the hint after 20 s');
        assert.match(await page.textContent('#qrHint'), hint);
        await page.click('#qrCancel');
        assert.equal(await page.isVisible('#qrHint'), false);
        // A new session starts without the old one's hint.
        await page.click('#qrConnect');
        await until(page, () => !document.getElementById('qrBox').hidden);
        assert.equal(await page.isVisible('#qrHint'), false);
      } finally {
        await close();
        await stopSession();
      }
    }
  });

  test('a phone that starts streaming becomes the selected live camera, and polling stops', async () => {
    const jpeg = Buffer.from(await (await glimmet.api('/frame.jpg?width=320&height=240')).arrayBuffer());
    assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
    const { page, requests, close } = await openPage(browser, site.origin, glimmet.port);
    let phone;
    try {
      await pairFromPage(page);
      phone = await phoneStream(await pairingSession(glimmet), 'phone');
      phone.send(jpeg);
      await page.waitForFunction(() => document.getElementById('status').textContent === 'phone camera connected — live');
      assert.equal(await page.inputValue('#device'), 'live:phone');
      const options = await page.$$eval('#device option', (all) => all.map((o) => o.value));
      assert.ok(options.includes('live:phone'), options.join());
      assert.equal(await page.isVisible('#qrBox'), false);
      // The preview now shows the phone's frame.
      await page.waitForFunction(() => {
        const frame = document.getElementById('frame');
        return frame.src.includes('device=live%3Aphone') && frame.complete && frame.naturalWidth > 0;
      });
      const shown = await glimmet.api('/frame.jpg?device=live%3Aphone');
      assert.ok(Buffer.from(await shown.arrayBuffer()).equals(jpeg), 'the live camera serves the frame the phone sent');

      // No poll after the phone arrived: a later one would pick the phone
      // again over whatever the user chose meanwhile.
      const polls = () => requests.filter((r) => r.url.includes('/api/connect/status')).length;
      const seen = polls();
      await page.waitForTimeout(2000);
      assert.equal(polls(), seen);
    } finally {
      phone?.close();
      await close();
      await stopSession();
      // The phone's live source goes with its stream, before the next test.
      for (let tries = 0; (await status()).liveDevice !== null; tries += 1) {
        assert.ok(tries < 200, 'the live source outlived its stream');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  });

  test('a phone that registers a camera URL becomes the selected network camera, and the session closes', async () => {
    const sources = (body) => glimmet.api(`/sources${body.url ? '' : '/remove'}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
    });
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      // An older source, so that the page has to pick the newest one.
      assert.equal((await sources({ name: 'garden', url: 'http://127.0.0.1:9/garden.jpg' })).ok, true);
      await pairFromPage(page);
      const session = await pairingSession(glimmet);
      const answer = await phoneForm(session, '/register',
        { token: session.token, name: 'phone', url: 'http://127.0.0.1:9/shot.jpg' });
      assert.equal(answer.status, 200);
      assert.ok(answer.body.includes('<h1>Connected</h1>'), answer.body);
      await page.waitForFunction(() => document.getElementById('status').textContent === 'connected phone');
      assert.equal(await page.inputValue('#device'), 'net:phone');
      assert.equal(await page.isVisible('#qrBox'), false);
      assert.deepEqual(await page.$$eval('#srcList li span', (all) => all.map((s) => s.textContent)),
        ['net:garden — http://127.0.0.1:9/garden.jpg', 'net:phone — http://127.0.0.1:9/shot.jpg']);
      assert.equal((await status()).active, false);
    } finally {
      await close();
      await stopSession();
      await sources({ name: 'phone' });
      await sources({ name: 'garden' });
    }
  });
});

describe('sharpness curve', () => {
  // drawCurve is the page's own function, run in the browser with sweeps of
  // known shape.
  const cases = [
    {
      what: 'one clear peak',
      sweep: { focus: 120, sharpness: 87.6, range: [0, 250],
        samples: [{ focus: 240, sharpness: 10 }, { focus: 0, sharpness: 10 }, { focus: 120, sharpness: 87.6 }, { focus: 60, sharpness: 20 }] },
      points: '0,26.80365296803653 24,23.60730593607306 48,2 96,26.80365296803653',
      mark: '48',
      note: 'Locked 120 · sharpness 88 · one clear peak, which is what you want.',
    },
    {
      what: 'a flat curve',
      sweep: { focus: 5, sharpness: 11, range: [0, 10],
        samples: [{ focus: 0, sharpness: 10 }, { focus: 5, sharpness: 11 }, { focus: 10, sharpness: 10.5 }] },
      points: '0,4.545454545454547 50,2 100,3.2727272727272734',
      mark: '50',
      note: 'Locked 5, but the curve is flat — it did not really find focus. Try more light, or move the camera nearer.',
    },
    {
      what: 'all samples below 1, drawn against a peak level of 1',
      sweep: { focus: 3, sharpness: 0.5, range: [3, 3],
        samples: [{ focus: 3, sharpness: 0.5 }, { focus: 3, sharpness: 0.25 }] },
      points: '0,16 0,23',
      mark: '0',
      note: 'Locked 3, but the curve is flat — it did not really find focus. Try more light, or move the camera nearer.',
    },
  ];

  test('draws the polyline, the mark and the right note', async () => {
    const { page, close } = await openPage(browser, site.origin, glimmet.port);
    try {
      await settledStatus(page);
      for (const c of cases) {
        const drawn = await page.evaluate((sweep) => {
          drawCurve(sweep); // eslint-disable-line no-undef
          const mark = document.getElementById('curveMark');
          return {
            points: document.getElementById('curveLine').getAttribute('points'),
            x1: mark.getAttribute('x1'),
            x2: mark.getAttribute('x2'),
            note: document.getElementById('curveNote').textContent,
          };
        }, c.sweep);
        assert.equal(drawn.points, c.points, c.what);
        assert.equal(drawn.x1, c.mark, c.what);
        assert.equal(drawn.x2, c.mark, c.what);
        assert.equal(drawn.note, c.note, c.what);
        assert.equal(await page.isVisible('#curve'), true);
        assert.equal(await page.isVisible('#curveNote'), true);
      }
    } finally {
      await close();
    }
  });
});
