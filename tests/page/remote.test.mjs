// Remote access on: the station's window is the page it always was, on
// loopback over HTTP, and shows where other machines reach the page and the
// certificate's fingerprint; a browser elsewhere logs in to an account over
// HTTPS and runs the cabinet from the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  connectTcp, findBinary, freePort, openBrowser, src, startHost, startSimulator, tempDir, text, until, waitStatus,
} from './harness.mjs';
import { rmSync } from 'node:fs';

const started = [];
let host;
let dir;
let remoteUrl;
let fingerprint;

before(async () => {
  dir = tempDir('tarnplc-remote-');
  // Other machines get in only through an account; opening a link is an admin's.
  const added = spawnSync(findBinary('tarnplc'), ['--workdir', dir, '--user', 'add', 'ada', '--role', 'admin'],
                          { input: 'ada-pass\n', encoding: 'utf8' });
  assert.equal(added.status, 0, added.stderr);
  const viewer = spawnSync(findBinary('tarnplc'), ['--workdir', dir, '--user', 'add', 'vic', '--role', 'viewer'],
                           { input: 'vic-pass\n', encoding: 'utf8' });
  assert.equal(viewer.status, 0, viewer.stderr);
  const modbusPort = await freePort();
  started.push(await startSimulator({ family: 'rk', port: modbusPort }));
  host = await startHost({ modbusPort, workdir: dir, listen: '127.0.0.2:0', extraArgs: ['--allow-remote'] });
  started.push(host);
  remoteUrl = (await host.waitLine(/^remote /)).split(' ')[1];
  fingerprint = (await host.waitLine(/^certificate SHA-256 /)).split(' ')[2];
});

after(async () => {
  for (const item of started.reverse()) await item.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('the station window shows the remote address and fingerprint', async () => {
  assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+\/\?key=/);
  const browser = await openBrowser();
  started.push({ stop: () => browser.close() });
  const { page } = browser;
  await page.goto(host.url);
  await waitStatus(page, 'read_menu ok！');
  const port = new URL(remoteUrl).port;
  await until(() => page.locator('.remote').isVisible(), { what: 'remote line' });
  assert.equal(await page.locator('.remote').textContent(),
               `远程访问 https://127.0.0.2:${port}　证书指纹 SHA-256 ${fingerprint}`);
  assert.deepEqual(page.errors, []);
});

test('a remote browser logs in and runs the page over HTTPS', async () => {
  assert.match(remoteUrl, /^https:\/\/127\.0\.0\.2:\d+\/login$/);
  const browser = await openBrowser({ anyCertificate: true });
  started.push({ stop: () => browser.close() });
  const { page } = browser;
  await page.goto(remoteUrl);
  await page.fill('#name', 'ada');
  await page.fill('#password', 'ada-pass');
  await page.click('#login');
  const base = new URL(remoteUrl).origin;
  await page.waitForURL(`${base}/`);
  await until(async () => (await text(page, 'account_name')) === '账户：ada（管理员）', { what: 'the account' });
  await waitStatus(page, 'read_menu ok！');
  await connectTcp(page, '2');
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating' });
  assert.equal(await page.locator('.remote').isVisible(), false);
  assert.deepEqual(page.errors, []);
});

test('a viewer sees the live status of the link another page opened', async () => {
  const browser = await openBrowser({ anyCertificate: true });
  started.push({ stop: () => browser.close() });
  const { page } = browser;
  await page.goto(remoteUrl);
  await page.fill('#name', 'vic');
  await page.fill('#password', 'vic-pass');
  await page.click('#login');
  await page.waitForURL(`${new URL(remoteUrl).origin}/`);
  await until(async () => (await text(page, 'account_name')) === '账户：vic（查看）', { what: 'the account' });
  await until(async () => (await text(page, 'btn_tcp_connect')) === '网口断开', { what: 'the link shown open' });
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating' });
  assert.ok(page.sent.some((t) => t.startsWith('{"cmd":"get_data"')), 'the viewer polls');
  assert.ok(!page.sent.some((t) => t.startsWith('{"cmd":"tcp_connect"')), 'without opening a link');
  assert.deepEqual(page.errors, []);
});
