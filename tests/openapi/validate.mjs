// Validates the program's API document with an independent OpenAPI 3.1 validator: starts the
// real executable (KNB_BINARY) with a temporary home whose library uses every parameter type, a
// free port on 127.0.0.1 and no display, fetches GET /api/openapi.json with the bearer token, and
// checks it against the OpenAPI 3.1 schema. Ends with "N passed, N failed".
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Validator } from '@seriousme/openapi-schema-validator';

const binary = process.env.KNB_BINARY;
if (!binary) throw new Error('KNB_BINARY is not set');

// Every parameter type the program tells apart, and the notes each kind of parameter gets.
const buttons = {
  'all-types': `id: all-types
title: Every parameter type
description: Runs with one parameter of each type
command: echo {{s}} {{t}} {{n}} {{b}} {{c}} {{d}} {{sel}} {{f}} {{u}} {{p}} {{img}} {{odd}}
params:
  - name: s
    type: string
    default: hello
  - name: t
    type: text
    multiple: true
  - name: n
    type: number
    min: 1
    max: 10.5
    step: 0.5
    options: ['1', '2']
  - name: b
    type: boolean
    default: 'true'
  - name: c
    type: command
    sourceCommand: ls {{s}}
    separator: '|'
    tabSeparated: true
    outputMode: pick
  - name: d
    type: device
  - name: sel
    type: select
    options: [a, b]
  - name: f
    type: file
  - name: u
    type: upload
  - name: p
    type: path
    group: Where
  - name: img
    type: image
  - name: odd
    type: something-else
  - name: hidden
    type: command
    isInternal: true
  - name: described
    type: command
    description: Pick a session
`,
  'deploy-prod': `id: deploy-prod
title: Deploy
command: deploy --to prod
`,
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function eventually(condition, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

function readOr(path, fallback) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return fallback;
  }
}

const home = mkdtempSync(join(tmpdir(), 'knb-openapi-'));
let program;
let passed = 0;
let failed = 0;
try {
  for (const [id, yaml] of Object.entries(buttons)) {
    const folder = id === 'deploy-prod' ? join(home, '.knobulate/buttons/ops', id) : join(home, '.knobulate/buttons', id);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'button.yml'), yaml);
  }
  const port = await freePort();
  const env = { ...process.env, HOME: home, KNB_PORT: String(port) };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'KNB_BIND', 'XDG_CONFIG_HOME']) delete env[name];
  program = spawn(binary, [], { env, stdio: 'ignore' });

  const log = join(home, '.knobulate/logs/desktop.log');
  if (!(await eventually(() => readOr(log, '').includes(`[api] listening on 127.0.0.1:${port}`)))) {
    throw new Error('the program did not start listening:\n' + readOr(log, '(no log)'));
  }
  const token = readFileSync(join(home, '.knobulate/desktop_token'), 'utf8');
  const reply = await fetch(`http://127.0.0.1:${port}/api/openapi.json`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (reply.status !== 200) throw new Error(`GET /api/openapi.json answered ${reply.status}`);
  const document = await reply.json();

  const validator = new Validator();
  const result = await validator.validate(document);
  const paths = Object.keys(document.paths).length;
  // 25 fixed paths, one run path per button, one option path per "command" parameter.
  if (result.valid && validator.version === '3.1' && paths === 25 + 2 + 3) {
    passed += 1;
    console.log(`valid OpenAPI ${validator.version} document with ${paths} paths`);
  } else {
    failed += 1;
    console.log(`version ${validator.version}, ${paths} paths`);
    console.log(JSON.stringify(result.errors, null, 2));
  }
} catch (error) {
  failed += 1;
  console.log(String(error?.stack ?? error));
} finally {
  if (program && program.exitCode === null) {
    const ended = new Promise((resolve) => program.once('exit', resolve));
    program.kill('SIGTERM');
    await ended;
  }
  rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
