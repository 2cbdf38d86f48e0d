// The official TypeScript SDK's client against `glimmet mcp` (stdio) and the
// control plane's /mcp route (Streamable HTTP), with the demo camera.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import jpeg from 'jpeg-js';
import { spawn } from 'node:child_process';
import { BINARY, freePort, startGlimmet } from './glimmet.mjs';

let glimmet;
before(async () => { glimmet = await startGlimmet(); });
after(async () => { await glimmet?.stop(); });

const TOOLS = ['add_source', 'discover', 'doctor', 'focus', 'list_devices', 'list_sources', 'look', 'look_all', 'remove_source',
  'snap', 'watch'];

function stdioTransport(port) {
  return new StdioClientTransport({
    command: BINARY,
    args: ['mcp'],
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', GLIMMET_PORT: String(port) },
    stderr: 'pipe',
  });
}

const transports = {
  stdio: () => stdioTransport(glimmet.port),
  http: () => new StreamableHTTPClientTransport(new URL(glimmet.url)),
};

async function connected(kind) {
  const client = new Client({ name: 'glimmet-test', version: '1.0.0' });
  await client.connect(transports[kind]());
  return client;
}

for (const kind of Object.keys(transports)) {
  test(`${kind}: initialize reports glimmet and its tools`, async () => {
    const client = await connected(kind);
    try {
      const server = client.getServerVersion();
      assert.deepEqual([server.name, server.title, server.version], ['glimmet', 'Glimmet', '0.2.0']);
      assert.ok(client.getServerCapabilities().tools);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name).sort(), TOOLS);
      for (const tool of tools) {
        assert.equal(tool.inputSchema.type, 'object', tool.name);
        assert.ok(tool.description.length > 20, tool.name);
      }
      // Only `glimmet mcp`, which runs as the user, saves pictures to files.
      const look = tools.find((t) => t.name === 'look');
      assert.equal('save_to' in look.inputSchema.properties, kind === 'stdio');
      await client.ping();
    } finally {
      await client.close();
    }
  });

  test(`${kind}: look returns a decodable JPEG and names the device`, async () => {
    const client = await connected(kind);
    try {
      const result = await client.callTool({ name: 'look', arguments: { device: '0' } });
      assert.notEqual(result.isError, true, JSON.stringify(result.content));
      // Image and text items only: some clients drop images next to structured content.
      assert.deepEqual(result.content.map((c) => c.type), ['image', 'text']);
      assert.equal(result.structuredContent, undefined);
      const image = result.content.find((c) => c.type === 'image');
      assert.equal(image.mimeType, 'image/jpeg');
      const bytes = Buffer.from(image.data, 'base64');
      const decoded = jpeg.decode(bytes, { useTArray: true });
      assert.ok(decoded.width > 0 && decoded.height > 0);
      const text = result.content.find((c) => c.type === 'text').text;
      assert.match(text, new RegExp(`^device 0, ${decoded.width}x${decoded.height},? ${bytes.length} bytes`));
      assert.match(text, /; camera, \d+x\d+ MJPEG \d+fps, focus \d+, captured \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z/);
    } finally {
      await client.close();
    }
  });

  test(`${kind}: a tool on an unknown source is a tool error with the service's text`, async () => {
    const client = await connected(kind);
    try {
      const result = await client.callTool({ name: 'snap', arguments: { device: 'net:ghost' } });
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, /^no camera source named 'ghost'\. Register it first/);
      const removed = await client.callTool({ name: 'remove_source', arguments: { name: 'ghost' } });
      assert.equal(removed.isError, true);
      assert.equal(removed.content[0].text, "no source named 'ghost'");
    } finally {
      await client.close();
    }
  });
}

// The SDK's client asks for its own newest revision; a client of an older one
// is the same client with its initialize changed on the way out. `seen` gets
// the revision the server answered.
function negotiating(transport, version) {
  const seen = {};
  const send = transport.send.bind(transport);
  transport.send = (message, options) => send(message.method === 'initialize'
    ? { ...message, params: { ...message.params, protocolVersion: version } } : message, options);
  const start = transport.start.bind(transport);
  transport.start = () => {
    const deliver = transport.onmessage;
    transport.onmessage = (message, extra) => {
      if (message.result?.protocolVersion) seen.protocolVersion = message.result.protocolVersion;
      deliver(message, extra);
    };
    return start();
  };
  return seen;
}

for (const kind of Object.keys(transports)) {
  for (const version of ['2025-11-25', '2025-06-18']) {
    test(`${kind}: the SDK client speaking ${version} gets it, with titled, annotated tools and the icon`, async () => {
      const transport = transports[kind]();
      const seen = negotiating(transport, version);
      const client = new Client({ name: 'glimmet-test', version: '1.0.0' });
      await client.connect(transport);
      try {
        assert.equal(seen.protocolVersion, version);
        // Over HTTP every later request carries MCP-Protocol-Version: this one.
        if (kind === 'http') assert.equal(transport.protocolVersion, version);
        const server = client.getServerVersion();
        assert.match(server.icons[0].src, /^data:image\/svg\+xml;base64,/);
        const { tools } = await client.listTools();
        const hints = Object.fromEntries(tools.map((t) => [t.name, t.annotations]));
        assert.deepEqual([hints.look.readOnlyHint, hints.snap.readOnlyHint, hints.focus.readOnlyHint,
          hints.remove_source.destructiveHint, hints.focus.idempotentHint], [true, true, false, true, true]);
        for (const tool of tools) {
          assert.ok(tool.title && tool.annotations.title === tool.title, tool.name);
          assert.deepEqual(tool.icons, server.icons, tool.name);
        }
        const snap = await client.callTool({ name: 'snap', arguments: { device: '0' } });
        assert.notEqual(snap.isError, true, JSON.stringify(snap.content));
        assert.deepEqual(snap.content.map((c) => c.type), ['image', 'text']);
      } finally {
        await client.close();
      }
    });
  }
}

for (const kind of Object.keys(transports)) {
  test(`${kind}: every device is a resource, and reading one gives its current frame sized for a model`, async () => {
    const client = await connected(kind);
    try {
      assert.ok(client.getServerCapabilities().resources);
      const { resources } = await client.listResources();
      const camera = resources.find((r) => r.uri === 'glimmet://device/0');
      assert.ok(camera, JSON.stringify(resources));
      assert.equal(camera.mimeType, 'image/jpeg');
      assert.match(camera.description, /camera 0/);
      const { contents } = await client.readResource({ uri: camera.uri });
      assert.equal(contents.length, 1);
      assert.equal(contents[0].uri, camera.uri);
      assert.equal(contents[0].mimeType, 'image/jpeg');
      const decoded = jpeg.decode(Buffer.from(contents[0].blob, 'base64'), { useTArray: true });
      assert.ok(decoded.width > 0 && Math.max(decoded.width, decoded.height) <= 1568, `${decoded.width}x${decoded.height}`);
      await assert.rejects(client.readResource({ uri: 'glimmet://device/net:ghost' }), /no camera source named 'ghost'/);
    } finally {
      await client.close();
    }
  });
}

// Read off the wire: the SDK hands notifications to their handlers a microtask
// late, so a notification that arrives in the same read as the answer reaches
// a handler the answer has already removed. The order on the wire is what
// Glimmet promises.
test('stdio: a focus sweep reports its start and its end as progress before the result', async () => {
  const child = spawn(BINARY, ['mcp'], {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', GLIMMET_PORT: String(glimmet.port) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  try {
    const lines = [];
    const answered = new Promise((resolve, reject) => {
      let buffered = '';
      child.stdout.on('data', (chunk) => {
        buffered += chunk;
        for (let end; (end = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(end + 1)) {
          const message = JSON.parse(buffered.slice(0, end));
          lines.push(message);
          if (message.id === 2) resolve();
        }
      });
      child.on('exit', () => reject(new Error(`glimmet mcp ended early: ${JSON.stringify(lines)}`)));
    });
    const send = (message) => child.stdin.write(`${JSON.stringify(message)}\n`);
    send({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'glimmet-test', version: '1' } } });
    send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    send({ jsonrpc: '2.0', id: 2, method: 'tools/call',
      params: { name: 'focus', arguments: { device: '0' }, _meta: { progressToken: 'sweep-1' } } });
    await answered;
    const after = lines.slice(lines.findIndex((m) => m.id === 1) + 1);
    assert.equal(after.at(-1).result?.isError, false, JSON.stringify(after.at(-1)));
    assert.deepEqual(after.slice(0, -1).map((m) => [m.method, m.params]), [
      ['notifications/progress', { progressToken: 'sweep-1', progress: 0, total: 1, message: 'sweeping the focus of camera 0' }],
      ['notifications/progress', { progressToken: 'sweep-1', progress: 1, total: 1, message: 'focus sweep of camera 0 done' }],
    ]);
  } finally {
    child.kill();
  }
});

test('http: a focus sweep streams a progress notification per step, while it runs', async () => {
  const client = await connected('http');
  try {
    const heard = [];
    const started = Date.now();
    // refocus: an earlier look may have left a focus that still holds.
    const result = await client.callTool({ name: 'look', arguments: { device: '0', refocus: true } }, undefined,
      { onprogress: (p) => heard.push({ ...p, at: Date.now() - started }) });
    const finished = Date.now() - started;
    assert.notEqual(result.isError, true, JSON.stringify(result.content));
    assert.ok(heard.length > 4, JSON.stringify(heard));
    for (let i = 1; i < heard.length; i++) assert.ok(heard[i].progress > heard[i - 1].progress, JSON.stringify(heard));
    assert.match(heard[0].message, /^coarse pass: step 1 of \d+, focus -?\d+, sharpness [\d.]+$/);
    assert.match(heard.at(-1).message, /^fine pass: step (\d+) of \1, focus/);
    assert.equal(heard.at(-1).progress, heard.at(-1).total);
    // Streamed, not gathered up: each step is measured on frames the demo
    // camera paces at 30 a second, so the steps arrive spread over the sweep.
    assert.ok(heard.at(-1).at - heard[0].at > 500, JSON.stringify(heard.map((h) => h.at)));
    console.log(`# ${heard.length} progress notifications, first at ${heard[0].at} ms, last at ${heard.at(-1).at} ms, result at ${finished} ms`);
    // A call without a progress token is answered with plain JSON as before.
    const plain = await fetch(glimmet.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'focus', arguments: {} } }),
    });
    assert.equal(plain.headers.get('content-type'), 'application/json');
  } finally {
    await client.close();
  }
});

test('stdio: sources round trip through add_source, list_sources and remove_source', async () => {
  const client = await connected('stdio');
  try {
    const added = await client.callTool({
      name: 'add_source', arguments: { name: 'phone', url: 'http://192.168.1.50:8080/shot.jpg' } });
    assert.notEqual(added.isError, true, JSON.stringify(added.content));
    const listed = await client.callTool({ name: 'list_sources', arguments: {} });
    assert.match(listed.content[0].text, /net:phone {2}http:\/\/192\.168\.1\.50:8080\/shot\.jpg/);
    const devices = await client.callTool({ name: 'list_devices', arguments: {} });
    assert.match(devices.content[0].text, /net:phone {2}\(network, no software focus\)/);
    const removed = await client.callTool({ name: 'remove_source', arguments: { name: 'phone' } });
    assert.match(removed.content[0].text, /No network cameras are registered/);
  } finally {
    await client.close();
  }
});

test('stdio: without a running Glimmet, tools say how to start it and the protocol keeps working', async () => {
  const port = await freePort();  // nothing listens there
  const client = new Client({ name: 'glimmet-test', version: '1.0.0' });
  await client.connect(stdioTransport(port));
  try {
    const result = await client.callTool({ name: 'look', arguments: {} });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, new RegExp(`^Glimmet is not running on 127\\.0\\.0\\.1:${port} — start it with`));
    await client.ping();
    const { tools } = await client.listTools();
    assert.equal(tools.length, TOOLS.length);
  } finally {
    await client.close();
  }
});

test('http: concurrent tool calls all complete (they call back into the same control plane)', async () => {
  const client = await connected('http');
  try {
    const calls = Array.from({ length: 6 }, () =>
      client.callTool({ name: 'snap', arguments: { device: '0', width: 640, height: 480 } }));
    for (const result of await Promise.all(calls)) {
      assert.notEqual(result.isError, true, JSON.stringify(result.content));
      assert.match(result.content.find((c) => c.type === 'text').text,
        /^device 0, 640x480, \d+ bytes; camera, 640x480 MJPEG 30fps, focus \d+, captured \S+Z$/);
    }
  } finally {
    await client.close();
  }
});

test('http: snap sizes the demo camera\'s 1920x1080 frame for a model, and max_side 0 keeps it', async () => {
  const client = await connected('http');
  const snap = async (extra) => {
    const result = await client.callTool({ name: 'snap', arguments: { device: '0', width: 1920, height: 1080, ...extra } });
    assert.notEqual(result.isError, true, JSON.stringify(result.content));
    const bytes = Buffer.from(result.content.find((c) => c.type === 'image').data, 'base64');
    const decoded = jpeg.decode(bytes, { useTArray: true });
    return { bytes, width: decoded.width, height: decoded.height, text: result.content.find((c) => c.type === 'text').text };
  };
  try {
    const original = await snap({ max_side: 0 });
    assert.deepEqual([original.width, original.height], [1920, 1080]);
    assert.match(original.text, new RegExp(`^device 0, 1920x1080, ${original.bytes.length} bytes;`));

    const cases = [
      { args: {}, side: 1568, bytes: 1_000_000 },
      { args: { max_side: 640 }, side: 640, bytes: 1_000_000 },
      { args: { max_side: 4000, max_bytes: 40_000 }, side: 1920, bytes: 40_000 },
    ];
    for (const { args, side, bytes } of cases) {
      const sized = await snap(args);
      const label = JSON.stringify(args);
      assert.ok(Math.max(sized.width, sized.height) <= side, label);
      assert.ok(sized.bytes.length <= bytes, `${label}: ${sized.bytes.length} bytes`);
      assert.ok(sized.bytes.length < original.bytes.length, label);
      assert.ok(Math.abs(sized.width / sized.height - 16 / 9) < 0.01, `${label}: ${sized.width}x${sized.height}`);
      assert.match(sized.text, new RegExp(`^device 0, ${sized.width}x${sized.height} ${sized.bytes.length} bytes ` +
        `\\(scaled down from 1920x1080 ${original.bytes.length} bytes\\);`), label);
      console.log(`# sizing ${label}: ${original.bytes.length} -> ${sized.bytes.length} bytes, ${sized.width}x${sized.height}`);
    }
    // A wrong argument is a result the model reads and corrects.
    const wrong = await client.callTool({ name: 'snap', arguments: { device: '0', max_side: -1 } });
    assert.equal(wrong.isError, true);
    assert.equal(wrong.content[0].text, 'Invalid arguments for snap: argument `max_side` must be a whole number of pixels');
  } finally {
    await client.close();
  }
});
