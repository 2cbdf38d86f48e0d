// packaging/mcp/server.json, Glimmet's description for the MCP registry,
// against the registry's published schema (server.schema.json beside it, a
// copy of the 2025-12-11 revision its "$schema" names), and against the
// project it describes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const read = (file) => JSON.parse(readFileSync(path.join(root, file), 'utf8'));
const schema = read('packaging/mcp/server.schema.json');
const server = read('packaging/mcp/server.json');

const ajv = new Ajv({ allErrors: true });
addFormats(ajv);
ajv.addKeyword('example');  // documentation only
const valid = ajv.compile(schema);

test('server.json is what the registry accepts and names this version of Glimmet', () => {
  assert.equal(server.$schema, schema.$id);
  assert.ok(valid(server), JSON.stringify(valid.errors, null, 2));
  const cmake = readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  const version = cmake.match(/project\(glimmet VERSION (\d+\.\d+\.\d+)/)[1];
  assert.equal(server.version, version);
  assert.deepEqual(server.packages.map((p) => [p.registryType, p.version, p.transport.type]), [['mcpb', version, 'stdio']]);
  assert.ok(server.packages[0].identifier.endsWith(`/v${version}/glimmet.mcpb`), server.packages[0].identifier);
});

test('the schema refuses what the registry refuses', () => {
  const wrong = [
    ['a description over 100 characters', { ...server, description: 'x'.repeat(101) }],
    ['a name without a namespace', { ...server, name: 'glimmet' }],
    ['no version', Object.fromEntries(Object.entries(server).filter(([k]) => k !== 'version'))],
    ['a package without its transport', { ...server, packages: [{ ...server.packages[0], transport: undefined }] }],
    ['a malformed SHA-256', { ...server, packages: [{ ...server.packages[0], fileSha256: 'abc' }] }],
  ];
  for (const [what, candidate] of wrong) assert.equal(valid(JSON.parse(JSON.stringify(candidate))), false, what);
});
