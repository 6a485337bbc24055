// The station's alarm view on a phone, over HTTPS as another machine sees
// it, against the program and the simulator: a link from a message leads
// through the login back to the view; the operator acknowledges and
// silences with a thumb; a viewer's acknowledgement is refused plainly; the
// login goes back only to a path of the program's own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import {
  connectTcp, findBinary, freePort, openBrowser, shot, startHost, startSimulator, tempDir, until, waitStatus,
} from './harness.mjs';

const started = [];
let dir;
let sim;
let base;
let phone;  // the operator's phone
let page;

const sounding = (p) => p.evaluate(() => {
  const wave = document.getElementById('bgwave');
  return wave.hasAttribute('src') && !wave.paused ? wave.getAttribute('src') : null;
});
const rows = (p) => p.locator('.alarm-list tbody tr').evaluateAll((trs) => trs.map((tr) => [tr.dataset.kind, tr.dataset.state]));

async function phoneBrowser() {
  const browser = await openBrowser({ anyCertificate: true, phone: true });
  started.push({ stop: () => browser.close() });
  return browser;
}

// The page laid out at the phone's own width (not a desktop's, shrunk), and
// nothing wider than it.
async function fitsThePhone(p) {
  const widths = await p.evaluate(() => [innerWidth, document.documentElement.scrollWidth]);
  assert.deepEqual(widths, [390, 390], `${p.url()}: [layout width, content width]`);
}

async function logIn(p, name, password) {
  await p.fill('#name', name);
  await p.fill('#password', password);
  await p.click('#login');
}

before(async () => {
  dir = tempDir('tarnplc-view-');
  for (const [name, role] of [['otto', 'operator'], ['vic', 'viewer']]) {
    const added = spawnSync(findBinary('tarnplc'), ['--workdir', dir, '--user', 'add', name, '--role', role],
                            { input: `${name}-pass\n`, encoding: 'utf8' });
    assert.equal(added.status, 0, added.stderr);
  }
  const modbusPort = await freePort();
  sim = await startSimulator({ family: 'rk', port: modbusPort });
  started.push(sim);
  const host = await startHost({ modbusPort, workdir: dir, listen: '127.0.0.2:0', extraArgs: ['--allow-remote'] });
  started.push(host);
  base = new URL((await host.waitLine(/^remote /)).split(' ')[1]).origin;
  // The station's own window opens the link; the program scans it from then on.
  const station = await openBrowser();
  started.push({ stop: () => station.close() });
  await station.page.goto(host.url);
  await waitStatus(station.page, 'read_menu ok！');
  await connectTcp(station.page, '2');
  phone = await phoneBrowser();
  page = phone.page;
});

after(async () => {
  for (const item of started.reverse()) await item.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('a link from a message leads through the login, a wrong password included, back to the view', async () => {
  await page.goto(`${base}/alarms/view`);
  assert.equal(page.url(), `${base}/login?to=%2Falarms%2Fview`);
  // The login fills a phone's width.
  await fitsThePhone(page);
  const form = await page.locator('form').boundingBox();
  assert.ok(form.width >= 360 && form.x <= 15, JSON.stringify(form));
  await logIn(page, 'otto', 'wrong');
  await page.waitForURL(`${base}/login?e=wrong&to=%2Falarms%2Fview`);
  await new Promise((r) => setTimeout(r, 1100));  // the address waits a second after a failure
  await logIn(page, 'otto', 'otto-pass');
  await page.waitForURL(`${base}/alarms/view`);
  await until(async () => (await page.locator('.no-alarms').isVisible()), { what: '"没有报警"' });
  await fitsThePhone(page);
  assert.equal(await page.locator('a.full-page').getAttribute('href'), '/');
  assert.deepEqual(page.errors, []);
});

test('the operator\'s phone: the alarm large and sounding, 消音 and 确认 in reach', async () => {
  sim.control('smoke on');
  await until(async () => JSON.stringify(await rows(page)) === '[["smoke","active_unacked"]]', { what: 'smoke listed' });
  await until(async () => (await sounding(page)) === '/snd/153.wav', { what: 'the smoke sound' });
  await shot(page, 'alarm-view-phone');
  const layout = await page.evaluate(() => {
    const reachable = (e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.top >= 0 && r.bottom <= innerHeight && r.width >= 120 && r.height >= 44 && e.contains(hit);
    };
    return {
      buttons: [...document.querySelectorAll('.thumb-bar button, .alarm-list button.ack')]
        .map((b) => [b.textContent, reachable(b)]),
      text: parseFloat(getComputedStyle(document.querySelector('.alarm-list td')).fontSize),
    };
  });
  await fitsThePhone(page);
  assert.deepEqual(layout.buttons, [['消音', true], ['全部确认', true], ['确认', true]]);
  assert.ok(layout.text >= 16, `large text (${layout.text} px)`);

  await page.click('.thumb-bar .silence');
  await until(async () => (await sounding(page)) === null, { what: 'silenced' });
  assert.deepEqual(await rows(page), [['smoke', 'active_unacked']]);
  await page.click('.alarm-list button.ack');
  await until(async () => JSON.stringify(await rows(page)) === '[["smoke","active_acked"]]', { what: 'acknowledged' });
  assert.equal(await page.locator('.alarm-list button.ack').count(), 0);
  sim.control('smoke off');
  await until(async () => (await rows(page)).length === 0, { what: 'smoke over' });
  assert.deepEqual(page.errors, []);
});

test('a viewer\'s 确认 is refused, and the view says so', async () => {
  const { page: viewer } = await phoneBrowser();
  await viewer.goto(`${base}/alarms/view`);
  await logIn(viewer, 'vic', 'vic-pass');
  await viewer.waitForURL(`${base}/alarms/view`);
  sim.control('smoke on');
  await until(async () => (await rows(viewer)).length === 1, { what: 'smoke listed' });
  await viewer.click('.alarm-list button.ack');
  await until(async () => (await viewer.locator('.say').textContent()) === '权限不足：确认报警需要操作员权限。',
              { what: 'the refusal' });
  assert.ok(await viewer.locator('.say').isVisible());
  assert.deepEqual(await rows(viewer), [['smoke', 'active_unacked']]);
  await page.click('.thumb-bar .ack-all');
  sim.control('smoke off');
  await until(async () => (await rows(viewer)).length === 0, { what: 'smoke over' });
});

test('the login goes back only to a path of the program\'s own', async () => {
  const cases = [
    ['/history', '/history'],
    ['//evil.example/alarms/view', '/'],
    ['https://evil.example/', '/'],
    ['/\\evil.example', '/'],
    ['/\t/evil.example', '/'],
    ['', '/'],
  ];
  for (const [to, back] of cases) {
    const answer = await page.request.post(`${base}/login`, {
      form: { name: 'otto', password: 'otto-pass', to }, headers: { Origin: base }, maxRedirects: 0,
    });
    assert.equal(answer.status(), 303, to);
    assert.equal(answer.headers().location, back, JSON.stringify(to));
  }
});
