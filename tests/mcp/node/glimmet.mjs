// Starts the real `glimmet --headless --demo-camera` on a free port with a
// temporary configuration directory, for the MCP peers to talk to.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const BINARY = process.env.GLIMMET_BINARY;
if (!BINARY) throw new Error('GLIMMET_BINARY must name the built glimmet executable');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startGlimmet() {
  const port = await freePort();
  const config = mkdtempSync(path.join(os.tmpdir(), 'glimmet-mcp-'));
  const child = spawn(BINARY, ['--headless', '--demo-camera'], {
    env: { ...process.env, GLIMMET_PORT: String(port), XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/api/health`);
      if (res.ok) break;
    } catch { /* not up yet */ }
    if (Date.now() > deadline || child.exitCode !== null) {
      child.kill('SIGKILL');
      throw new Error(`glimmet did not start: ${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    port,
    url: `http://127.0.0.1:${port}/mcp`,
    async stop() {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
      rmSync(config, { recursive: true, force: true });
    },
  };
}
