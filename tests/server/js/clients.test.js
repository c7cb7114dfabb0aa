// rnf-server driven by JSON-RPC clients that are not ours: jayson, json-rpc-2.0 and curl.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const jayson = require('jayson');
const { JSONRPCClient } = require('json-rpc-2.0');

const server = path.join(process.env.RNF_BIN_DIR, 'rnf-server');
const rpcPath = '/rpc/SDX35000.rdmGeracaoRNF';
const password = 'senha-dos-clientes-js';
let dir;
let child;
let port;
let token;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rnf-js-'));
  const db = 'sqlite:' + path.join(dir, 'rnf.db');
  const init = spawnSync(server, ['init', '--db', db, '--demo', '--demo-today', '2026-12-18', '--demo-password', password]);
  assert.equal(init.status, 0, String(init.stderr));
  child = spawn(server, ['--db', db, '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('rnf-server did not start')), 30000);
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^escutando em 127\.0\.0\.1:(\d+)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
  });
  const login = await fetch(`http://127.0.0.1:${port}/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ operator: 'DEMO', password }),
  });
  assert.equal(login.status, 200);
  token = (await login.json()).token;
});

after(() => {
  if (child) child.kill('SIGTERM');
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function jaysonClient(bearer) {
  return jayson.Client.http({ host: '127.0.0.1', port, path: rpcPath, headers: { Authorization: `Bearer ${bearer}` } });
}

function jaysonCall(client, ...args) {
  return new Promise((resolve, reject) => client.request(...args, (err, response) => (err ? reject(err) : resolve(response))));
}

test('jayson: calls, errors, a batch, a notification, and a refused token', async () => {
  const client = jaysonClient(token);
  const branches = await jaysonCall(client, 'getFilial', ['DEMO']);
  assert.deepEqual(branches.result.value.fields.map((f) => f.name), ['IDMARCADO', 'CDFILIAL', 'NMFILIAL']);
  assert.ok(branches.result.value.rows.length > 0);

  const summary = await jaysonCall(client, 'getResumoRNF', ['T', 'DEMO', '2026-12-01', '2026-12-07', '', '']);
  assert.equal(summary.result.value.length, 5);
  assert.deepEqual(summary.result.out, ['T']);

  const denied = await jaysonCall(client, 'getFilial', ['DEMO2']);
  assert.equal(denied.error.code, -32003);

  const batch = await jaysonCall(client, [
    client.request('getStatusJob', [], undefined, false),
    client.request('getStatusJob', [], null, false), // a notification inside the batch
    client.request('getNada', [], undefined, false),
  ]);
  assert.equal(batch.length, 2);
  assert.equal(batch[0].result.value.rows[0][0], 'SUCCEEDED');
  assert.equal(batch[1].error.code, -32601);

  const notified = await jaysonCall(client, 'getStatusJob', [], null);
  assert.equal(notified, undefined); // 204, no body

  await assert.rejects(jaysonCall(jaysonClient('nao-e-um-token'), 'getStatusJob', []), (err) => err.code === 401);
});

test('json-rpc-2.0: requests, a batch and a notification over fetch', async () => {
  const client = new JSONRPCClient(async (request) => {
    const response = await fetch(`http://127.0.0.1:${port}${rpcPath}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}`, 'accept-encoding': 'gzip' },
      body: JSON.stringify(request),
    });
    if (response.status === 200) client.receive(await response.json());
    else if (response.status !== 204) throw new Error(`HTTP ${response.status}`);
  });
  const status = await client.request('getStatusJob', []);
  assert.equal(status.value.rows[0][0], 'SUCCEEDED');
  await assert.rejects(client.request('getFilial', []), (err) => err.code === -32602 && err.message.length > 0);

  const answers = await client.requestAdvanced([
    { jsonrpc: '2.0', id: 1, method: 'getFilial', params: ['DEMO'] },
    { jsonrpc: '2.0', id: 2, method: 'getVdVendaDup', params: ['T', '2026-12-01', '2026-12-18'] },
  ]);
  assert.deepEqual(answers.map((a) => a.id).sort(), [1, 2]);
  assert.ok(answers.every((a) => a.result && 'value' in a.result));
  client.notify('getStatusJob', []);
});

test('curl: a batch, a notification and gzip', () => {
  const curl = (body, ...extra) =>
    spawnSync('curl', ['-s', '--max-time', '20', '-w', '\n%{http_code}', '-H', `Authorization: Bearer ${token}`,
      '-H', 'Content-Type: application/json', ...extra, '-d', body, `http://127.0.0.1:${port}${rpcPath}`], { maxBuffer: 1 << 28 });
  const split = (result) => {
    const text = String(result.stdout);
    const cut = text.lastIndexOf('\n');
    return { body: text.slice(0, cut), status: Number(text.slice(cut + 1)) };
  };
  const batch = split(curl(JSON.stringify([
    { jsonrpc: '2.0', id: 'a', method: 'getStatusJob', params: [] },
    { jsonrpc: '2.0', method: 'getStatusJob', params: [] },
  ])));
  assert.equal(batch.status, 200);
  assert.deepEqual(JSON.parse(batch.body).map((a) => a.id), ['a']);

  const notification = split(curl(JSON.stringify({ jsonrpc: '2.0', method: 'getStatusJob', params: [] })));
  assert.equal(notification.status, 204);
  assert.equal(notification.body, '');

  const big = split(curl(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'getResumoRNF',
    params: ['T', 'DEMO', '2026-10-01', '2026-12-18', '', ''] }), '--compressed'));
  assert.equal(big.status, 200);
  assert.equal(JSON.parse(big.body).result.value.length, 5);
});
