// Builds glimmet.mcpb, the MCP Bundle that Claude Desktop installs on
// Windows, around glimmet.exe. Its manifest lists the tools that glimmet.exe
// itself offers, asked over its own stdio server (so the list never drifts
// from the program), and carries the Glimmet mark as its icon. Checked and
// packed with the @anthropic-ai/mcpb tool. Beside it goes server.json, the MCP
// registry's description of Glimmet (server.json here) with the bundle's
// SHA-256 filled in.
//
//   node make-bundle.mjs --exe glimmet.exe --out glimmet.mcpb [--runner wine-run]
//
// --runner runs the exe (scripts/windows/wine-run on Linux).
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const MCPB = path.join(here, 'node_modules/@anthropic-ai/mcpb/dist/cli/cli.js');

function fail(message) {
  console.error(`make-bundle: ${message}`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const done = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, timeout: 300000, ...options });
  if (done.error) fail(`${command}: ${done.error.message}`);
  if (done.status !== 0) fail(`${command} ${args.join(' ')} ended with status ${done.status}:\n${done.stdout}${done.stderr}`);
  return done.stdout;
}

const { values } = parseArgs({ options: { exe: { type: 'string' }, out: { type: 'string' }, runner: { type: 'string' } } });
if (!values.exe || !values.out) fail('usage: node make-bundle.mjs --exe glimmet.exe --out glimmet.mcpb [--runner wine-run]');
const exe = path.resolve(values.exe);
const out = path.resolve(values.out);

// What glimmet.exe says of itself over MCP: who it is and its tools.
const messages = [
  { jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'make-bundle', version: '1' } } },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 2, method: 'tools/list' },
];
const [command, ...prefix] = values.runner ? [values.runner, exe] : [exe];
const said = run(command, [...prefix, 'mcp'], { input: messages.map((m) => `${JSON.stringify(m)}\n`).join('') });
const answers = Object.fromEntries(said.trim().split('\n').map((line) => JSON.parse(line)).map((a) => [a.id, a.result]));
const info = answers[1]?.serverInfo;
const tools = answers[2]?.tools;
if (!info || !tools?.length) fail(`glimmet.exe mcp did not describe itself: ${said}`);

// The bundle's folder: the program, its icon and the manifest.
const stage = `${out}.d`;
rmSync(stage, { recursive: true, force: true });
mkdirSync(stage, { recursive: true });
copyFileSync(exe, path.join(stage, 'glimmet.exe'));
run('rsvg-convert', ['-w', '512', '-h', '512', '-o', path.join(stage, 'icon.png'), path.join(root, 'ui/desktop/glimmet.svg')]);
const manifest = {
  manifest_version: '0.3',
  name: 'glimmet',
  display_name: info.title,
  version: info.version,
  description: info.description,
  long_description:
    'Glimmet owns the computer\'s cameras and hands single photos to the agent: USB webcams with their own ' +
    'software autofocus, IP cameras, phones paired by QR code. Glimmet itself must be running (install it with ' +
    'glimmet-setup-x64.exe); the extension is its MCP server, which asks it for pictures.',
  author: { name: 'Glimmet developers' },
  icon: 'icon.png',
  server: {
    type: 'binary',
    entry_point: 'glimmet.exe',
    mcp_config: { command: '${__dirname}/glimmet.exe', args: ['mcp'], env: {} },
  },
  tools: tools.map(({ name, description }) => ({ name, description })),
  tools_generated: false,
  keywords: ['camera', 'webcam', 'photo', 'vision', 'autofocus'],
  compatibility: { platforms: ['win32'] },
};
writeFileSync(path.join(stage, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);

run(process.execPath, [MCPB, 'validate', path.join(stage, 'manifest.json')]);
const packed = `${out}.partial`;
run(process.execPath, [MCPB, 'pack', stage, packed]);
renameSync(packed, out);
rmSync(stage, { recursive: true, force: true });

// The registry's description of this very bundle.
const server = JSON.parse(readFileSync(path.join(here, 'server.json'), 'utf8'));
if (server.version !== info.version) fail(`server.json is for version ${server.version}, glimmet.exe is ${info.version}`);
server.packages[0].fileSha256 = createHash('sha256').update(readFileSync(out)).digest('hex');
writeFileSync(path.join(path.dirname(out), 'server.json'), `${JSON.stringify(server, null, 2)}\n`);
console.log(`${out}: ${tools.length} tools, version ${info.version}`);
