// The site page in chromium against real stations: Debian's mosquitto on
// loopback, two stations each scanning a simulator and publishing, and
// `tarnplc --site` reading them. Smoke in one cabinet reaches the site page's
// lamp and alarm list within 2 s of the station's state on the broker.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Proc, connectTcp, findBinary, freePort, openBrowser, shot, src, startHost, startSimulator, tempDir, until, waitStatus,
} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const started = [];
let dir;
let broker;
const sims = {};
let page;

const lampOf = (name) => page.locator(`.lamp[data-key="${name}/tcp/1"]`).getAttribute('data-lamp').catch(() => null);

before(async () => {
  dir = tempDir('tarnplc-site-page-');
  broker = new Proc('site_broker.py', '/usr/bin/python3', [join(here, 'site_broker.py')]);
  started.push(broker);
  const url = `mqtt://127.0.0.1:${(await broker.waitLine(/^ready \d+$/)).split(' ')[1]}`;
  const browser = await openBrowser();
  started.push({ stop: () => browser.close() });
  page = browser.page;
  // Each station opens its link from its own window and scans from then on.
  for (const name of ['st1', 'st2']) {
    const modbusPort = await freePort();
    sims[name] = await startSimulator({ family: 'rk', port: modbusPort });
    started.push(sims[name]);
    const workdir = join(dir, name);
    mkdirSync(workdir);
    const host = await startHost({ modbusPort, workdir, extraArgs: ['--mqtt', url, '--mqtt-station', name] });
    started.push(host);
    await page.goto(host.url);
    await waitStatus(page, 'read_menu ok！');
    await connectTcp(page, '2');
    // The page's poll shows cabinet 1: the scan polls it with no page.
    await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: `${name} communicating` });
  }
  const workdir = join(dir, 'site');
  mkdirSync(workdir);
  const site = new Proc('tarnplc --site', findBinary('tarnplc'),
                        ['--site', '--no-browser', '--loopback-only', '--workdir', workdir, '--mqtt', url,
                         '--listen', '127.0.0.1:0']);
  started.push(site);
  await page.goto((await site.waitLine(/^open /)).slice('open '.length).trim());
});

after(async () => {
  for (const item of started.reverse()) await item.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('smoke in one cabinet reaches the site page\'s lamp and alarm list within 2 s of the station\'s state', async () => {
  assert.equal(await page.title(), '站点总览');
  await until(async () => (await lampOf('st1')) === 'normal' && (await lampOf('st2')) === 'normal',
              { timeout: 20000, what: 'both stations\' cabinets normal' });
  const asked = Date.now() / 1000;
  sims.st1.control('smoke on');
  const smokeRow = page.locator('.alarm-list tr[data-station="st1"][data-kind="smoke"][data-state="active_unacked"]');
  const shown = await until(async () => (await lampOf('st1')) === 'smoke' && (await smokeRow.count()) === 1 &&
                            Date.now() / 1000, { timeout: 15000, interval: 20, what: 'smoke on the site page' });
  const published = broker.lines.map((line) => line.split(' ')).find(([time, topic, ...payload]) =>
    topic === 'tarnplc/st1/tcp/1/state' && Number(time) >= asked && JSON.parse(payload.join(' ')).smoke === true);
  assert.ok(published, 'the station published the smoke');
  const delay = shown - Number(published[0]);
  console.log(`smoke on the site page ${delay.toFixed(2)} s after the station's state`);
  assert.ok(delay <= 2, `${delay.toFixed(2)} s`);
  assert.equal(await smokeRow.locator('button.ack').count(), 1);
  assert.equal(await lampOf('st2'), 'normal');
  await shot(page, 'site-e2e');
  assert.deepEqual(page.errors, []);
});
