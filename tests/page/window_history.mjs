// The history link in the program's own window: the history page opens as a
// second application window of the same browser and profile (its title is
// the page's own, where a tabbed window adds the browser's name), not as a
// tab of a full browser window.
//
// Needs an X display; ctest runs it under xvfb-run. `chromium` on the
// program's PATH is a wrapper that adds only a DevTools port on loopback,
// through which the test clicks the link as the operator would.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { freePort, startWindowHost, until } from './harness.mjs';

const HISTORY_TITLE = '历史记录 - TARN-PLC全智能远程控制系统';

let dir;
let host;
let browser;

before(async () => {
  let devtoolsPort;
  ({ dir, host, devtoolsPort } = await startWindowHost({ prefix: 'th-', modbusPort: await freePort() }));
  browser = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${devtoolsPort}`).catch(() => null),
                        { what: 'the window\'s browser', timeout: 30000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  await host?.stop();   // takes its windows with it
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const pages = () => browser.contexts().flatMap((c) => c.pages());
const windowNames = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '历史记录'])
  .toString().trim().split('\n').filter(Boolean)
  .map((id) => execFileSync('xdotool', ['getwindowname', id]).toString().trim());

test('the history link opens an application window of the program\'s browser, signed in', async () => {
  const page = await until(() => pages().find((p) => new URL(p.url()).pathname === '/'),
                           { what: 'the operator page', timeout: 30000 });
  await page.waitForLoadState('load');
  await page.click('.history-link');
  const history = await until(() => pages().find((p) => new URL(p.url()).pathname === '/history'),
                              { what: 'the history page' });
  // The window's cookie came along: the page itself, not a refusal.
  await history.waitForSelector('.ranges button.on');
  assert.equal(await history.title(), HISTORY_TITLE);
  await until(() => windowNames().length > 0, { what: 'the history window' });
  assert.deepEqual(windowNames(), [HISTORY_TITLE]);
  assert.equal(new URL(page.url()).pathname, '/', 'the operator page stays');
});
