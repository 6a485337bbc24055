// The operator page's banner of failing notifications, against the real
// program, the simulator and a webhook receiver on loopback that refuses
// every message: smoke raised, the message refused, the banner names the
// receiver's answer; put away, it comes back with the next failure.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { connectTcp, freePort, openBrowser, shot, startHost, startSimulator, tempDir, until, waitStatus } from './harness.mjs';

const started = [];
let dir;
let sim;
let host;
let page;
const refused = [];

before(async () => {
  const receiver = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      refused.push(req.url);
      res.writeHead(403, { 'Content-Type': 'text/plain' });
      res.end('robot disabled');
    });
  });
  await new Promise((done) => receiver.listen(0, '127.0.0.1', done));
  started.push({ stop: () => new Promise((done) => receiver.close(done)) });
  dir = tempDir('tarnplc-notify-page-');
  const workdir = join(dir, 'work');
  mkdirSync(workdir);
  // Every alarm kind tells the webhook at once (the rules' defaults).
  writeFileSync(join(workdir, 'notify.json'), JSON.stringify({
    version: 1,
    webhook: { enabled: true, url: `http://127.0.0.1:${receiver.address().port}/robot` },
  }), { mode: 0o600 });
  const modbusPort = await freePort();
  sim = await startSimulator({ family: 'rk', port: modbusPort });
  started.push(sim);
  host = await startHost({ modbusPort, workdir });
  started.push(host);
  const browser = await openBrowser();
  started.push({ stop: () => browser.close() });
  page = browser.page;
});

after(async () => {
  for (const item of started.reverse()) await item.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a refused notification shows in a banner over the page', async () => {
  await page.goto(host.url);
  await waitStatus(page, 'read_menu ok！');
  await connectTcp(page, '2');
  assert.equal(await page.locator('.notify-failed').isHidden(), true);
  sim.control('smoke on');
  await until(() => refused.length > 0, { timeout: 15000, what: 'the message at the receiver' });
  await until(() => page.locator('.notify-failed').isVisible(), { timeout: 15000, what: 'the banner' });
  await shot(page, 'notify-banner');
  const banner = await page.locator('.notify-failed').textContent();
  assert.match(banner, /^通知发送失败：.*403[^]*robot disabled（1条通知未能送达/);
  // It lies over the top bar: a click puts it away until another fails.
  await page.locator('.notify-failed').click();
  await page.waitForTimeout(6000);
  assert.equal(await page.locator('.notify-failed').isHidden(), true);
  sim.control('hightemp on');
  await until(() => page.locator('.notify-failed').isVisible(), { timeout: 15000, what: 'the banner again' });
  assert.match(await page.locator('.notify-failed').textContent(), /（2条通知未能送达/);
  assert.deepEqual(page.errors, []);
});
