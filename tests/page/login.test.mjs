// A remote page in chromium, over HTTPS with the program's self-signed
// certificate: the login page, an operator's page that names its account and
// is refused what only an admin may do, and the logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  findBinary, freePort, openBrowser, startHost, startSimulator, tempDir, text, until, waitStatus,
} from './harness.mjs';

let dir, sim, host, browser, page, base;

before(async () => {
  dir = tempDir('tarnplc-login-');
  const workdir = join(dir, 'work');
  mkdirSync(workdir);
  const added = spawnSync(findBinary('tarnplc'), ['--workdir', workdir, '--user', 'add', 'otto', '--role', 'operator'],
                          { input: 'otto-pass\n', encoding: 'utf8' });
  assert.equal(added.status, 0, added.stderr);
  const modbusPort = await freePort();
  sim = await startSimulator({ family: 'rk', port: modbusPort });
  // Another machine's view: the page on an address of its own, with accounts.
  host = await startHost({ modbusPort, workdir, listen: '127.0.0.2:0', extraArgs: ['--allow-remote'] });
  const remote = (await host.waitLine(/^remote /)).split(' ')[1];
  assert.match(remote, /^https:\/\/127\.0\.0\.2:\d+\/login$/);
  base = new URL(remote).origin;
  browser = await openBrowser({ anyCertificate: true });
  page = browser.page;
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await sim?.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('the page sends a stranger to the login, which says a wrong password in the page\'s language', async () => {
  await page.goto(`${base}/`);
  assert.equal(new URL(page.url()).pathname, '/login');
  assert.equal(await page.locator('label[for=password]').textContent(), '密码');
  await page.fill('#name', 'otto');
  await page.fill('#password', 'nope');
  await page.click('#login');
  await until(async () => (await text(page, 'message')) === '账户或密码不正确。', { what: 'the wrong-password message' });
});

test('an operator logs in, sees the account, is refused the link and logs out', async () => {
  // The address waits a second after the failure above.
  await new Promise((r) => setTimeout(r, 1100));
  await page.fill('#name', 'otto');
  await page.fill('#password', 'otto-pass');
  await page.click('#login');
  await page.waitForURL(`${base}/`);
  await until(async () => (await text(page, 'account_name')) === '账户：otto（操作员）', { what: 'the account' });
  const cookies = await browser.context.cookies(base);
  const session = cookies.find((c) => c.name.startsWith('tarnplc_session_'));
  assert.ok(session && session.httpOnly && session.secure && session.sameSite === 'Strict', JSON.stringify(cookies));

  await waitStatus(page, 'read_menu ok！');
  // Opening a link is an admin's: the program refuses it and says why.
  await page.fill('#ip_byte3', '127');
  await page.fill('#ip_byte2', '0');
  await page.fill('#ip_byte1', '0');
  await page.fill('#ip_byte0', '1');
  await page.selectOption('#protocol_sel', '2');
  await page.click('#btn_tcp_connect');
  await until(() => page.alerts.some((a) => a === '权限不足：此操作需要管理员权限。'),
              { what: 'the refusal', timeout: 15000 });
  assert.equal(await text(page, 'btn_tcp_connect'), '网口连接');

  await page.click('.logout button');
  await page.waitForURL(`${base}/login`);
  await page.goto(`${base}/`);
  assert.equal(new URL(page.url()).pathname, '/login');
});
