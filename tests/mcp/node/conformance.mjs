// Runs the MCP conformance suite's server scenarios against /mcp of a real
// `glimmet --headless --demo-camera`. Scenarios about features Glimmet does not
// offer are listed, each with its reason, in conformance-baseline.yml; the
// suite fails on any other failure and on a listed scenario that passes.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startGlimmet } from './glimmet.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');
const glimmet = await startGlimmet();
const results = mkdtempSync(path.join(os.tmpdir(), 'glimmet-conformance-'));
let status = 1;
try {
  const run = spawnSync(process.execPath,
    [suite, 'server', '--url', glimmet.url, '--expected-failures', path.join(here, 'conformance-baseline.yml')],
    { cwd: results, stdio: 'inherit', timeout: 240000 });
  status = run.status ?? 1;
} finally {
  await glimmet.stop();
  rmSync(results, { recursive: true, force: true });
}
process.exit(status);
