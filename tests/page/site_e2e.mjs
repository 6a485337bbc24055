// The site page in chromium against real stations: Debian's mosquitto on
// loopback, two stations each scanning a simulator and publishing, and
// `tarnplc --site` reading them, all with the same command key. Smoke in one
// cabinet reaches the site page's lamp and alarm list within 2 s of the
// station's state on the broker; the page's 确认 reaches the station, which
// names the site's account; a station killed shows offline within 1.5 x the
// keep-alive.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Proc, connectTcp, findBinary, freePort, openBrowser, shot, src, startHost, startSimulator, tempDir, until, waitStatus,
} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const KEY = 'c0ffee'.repeat(8);
const KEEPALIVE_S = 30;  // the settings' default
const started = [];
const hosts = {};
let dir;
let broker;
const sims = {};
let page;

// The command key (and nothing else) in a folder's settings, owner-only as the program writes it.
function settingsIn(workdir) {
  const file = join(workdir, 'mqtt.json');
  writeFileSync(file, JSON.stringify({ version: 1, command_key: KEY }));
  chmodSync(file, 0o600);
}

// The broker's messages on `topic` heard after `since` (s, wall clock), payloads parsed.
const heard = (topic, since) => broker.lines.map((line) => line.split(' '))
  .filter(([time, t]) => t === topic && Number(time) >= since)
  .map(([time, , ...payload]) => ({ time: Number(time), payload: JSON.parse(payload.join(' ')) }));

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
    settingsIn(workdir);
    const host = await startHost({ modbusPort, workdir, extraArgs: ['--mqtt', url, '--mqtt-station', name] });
    started.push(host);
    hosts[name] = host;
    await page.goto(host.url);
    await waitStatus(page, 'read_menu ok！');
    await connectTcp(page, '2');
    // The page's poll shows cabinet 1: the scan polls it with no page.
    await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: `${name} communicating` });
  }
  const workdir = join(dir, 'site');
  mkdirSync(workdir);
  settingsIn(workdir);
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

test('the site page\'s 确认 reaches the station, whose alarms name the site\'s account', async () => {
  const asked = Date.now() / 1000;
  await page.locator('.alarm-list tr[data-station="st1"][data-kind="smoke"] button.ack').click();
  const acked = await until(() => heard('tarnplc/st1/tcp/1/alarms', asked).find(({ payload }) =>
    payload.alarms.some((a) => a.kind === 'smoke' && a.state === 'active_acked')),
                            { timeout: 10000, what: 'the smoke acknowledged at the station' });
  // The station's own window opened the site: its account is "本机".
  assert.equal(acked.payload.alarms.find((a) => a.kind === 'smoke').acknowledged_by, '本机（站点）');
  await until(async () => (await page.locator(
    '.alarm-list tr[data-station="st1"][data-kind="smoke"][data-state="active_acked"]').count()) === 1,
              { timeout: 5000, what: 'the site page showing it acknowledged' });
  assert.deepEqual(page.errors, []);
});

test('a station killed shows offline on the site page within 1.5 x the keep-alive', async () => {
  const killed = Date.now();
  hosts.st2.child.kill('SIGKILL');
  await until(async () => (await lampOf('st2')) === 'offline',
              { timeout: 1.5 * KEEPALIVE_S * 1000, interval: 50, what: 'st2 offline on the site page' });
  console.log(`st2 offline on the site page ${((Date.now() - killed) / 1000).toFixed(2)} s after its kill`);
  assert.equal(await lampOf('st1'), 'smoke');
  assert.deepEqual(page.errors, []);
});
