// glimmet.mcpb, the MCP Bundle for Claude Desktop on Windows, as its own tool
// (@anthropic-ai/mcpb) reads it and as Claude Desktop starts it: it unpacks
// and validates; it runs the glimmet.exe it carries (a binary server for
// win32, with the argument mcp) and lists exactly the tools that program
// offers; its icon is a 512x512 PNG; server.json beside it describes this
// very bundle for the MCP registry.
//
// Run by the Windows build's ctest with GLIMMET_MCPB (the bundle) and
// GLIMMET_EXE (the glimmet.exe it was made from); the program runs under Wine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const MCPB = path.join(root, 'packaging/mcp/node_modules/@anthropic-ai/mcpb/dist/cli/cli.js');
const WINE_RUN = path.join(root, 'scripts/windows/wine-run');
const bundle = process.env.GLIMMET_MCPB;
const exe = process.env.GLIMMET_EXE;
if (!bundle || !exe) throw new Error('GLIMMET_MCPB and GLIMMET_EXE must name the bundle and glimmet.exe');

const mcpb = (...args) => spawnSync(process.execPath, [MCPB, ...args], { encoding: 'utf8' });

// What a glimmet.exe says of itself over MCP, as its client starts it.
function describe(program) {
  const messages = [
    { jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bundle-test', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ];
  const run = spawnSync(WINE_RUN, [program, 'mcp'],
    { input: messages.map((m) => `${JSON.stringify(m)}\n`).join(''), encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stderr);
  const answers = Object.fromEntries(run.stdout.trim().split('\n').map((l) => JSON.parse(l)).map((a) => [a.id, a.result]));
  return { info: answers[1].serverInfo, tools: answers[2].tools };
}

test('the bundle validates and carries glimmet.exe with the tools it offers', (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'glimmet-mcpb-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const unpacked = mcpb('unpack', bundle, dir);
  assert.equal(unpacked.status, 0, unpacked.stdout + unpacked.stderr);
  const validated = mcpb('validate', path.join(dir, 'manifest.json'));
  assert.equal(validated.status, 0, validated.stdout + validated.stderr);
  assert.match(validated.stdout, /Manifest schema validation passes!/);
  const info = mcpb('info', bundle);
  assert.equal(info.status, 0, info.stdout + info.stderr);

  const manifest = JSON.parse(readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest.server, {
    type: 'binary',
    entry_point: 'glimmet.exe',
    mcp_config: { command: '${__dirname}/glimmet.exe', args: ['mcp'], env: {} },
  });
  assert.deepEqual(manifest.compatibility, { platforms: ['win32'] });
  assert.ok(readFileSync(path.join(dir, 'glimmet.exe')).equals(readFileSync(exe)), 'glimmet.exe byte for byte');
  const icon = readFileSync(path.join(dir, manifest.icon));
  assert.deepEqual([...icon.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [512, 512]);

  // The program in the bundle, started as Claude Desktop starts it.
  const carried = describe(path.join(dir, 'glimmet.exe'));
  assert.deepEqual(manifest.tools, carried.tools.map(({ name, description }) => ({ name, description })));
  assert.deepEqual([manifest.version, manifest.display_name, manifest.description],
    [carried.info.version, carried.info.title, carried.info.description]);
  console.log(`# ${path.basename(bundle)}: ${readFileSync(bundle).length} bytes, ${manifest.tools.length} tools`);

  // The registry's description: the committed one, with this bundle's hash.
  const described = JSON.parse(readFileSync(path.join(path.dirname(bundle), 'server.json'), 'utf8'));
  const committed = JSON.parse(readFileSync(path.join(root, 'packaging/mcp/server.json'), 'utf8'));
  assert.equal(described.packages[0].fileSha256, createHash('sha256').update(readFileSync(bundle)).digest('hex'));
  delete described.packages[0].fileSha256;
  assert.deepEqual(described, committed);
  assert.equal(committed.version, manifest.version);
});
