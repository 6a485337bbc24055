// The site page in chromium, served by a station (which serves every page
// file) with the site's routes answered by a fake board in the test: the
// lamps of each state grouped by station, the alarm list and what its
// buttons send, the sounds, that a change redraws only its cabinet among
// 500, the phone's layout, and the login with the way back.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeBoard, alarm, state } from './fake_board.mjs';
import { openBrowser, setup, shot, until } from './harness.mjs';

let env;
let page;
let origin;

let board;
let posts;  // what the page posted: {path, body, header}
let answers;  // the status and body each site route answers with

const sounding = () => page.evaluate(() => {
  const wave = document.getElementById('bgwave');
  return wave.hasAttribute('src') && !wave.paused ? wave.getAttribute('src') : null;
});
const rows = () => page.locator('.alarm-list tbody tr').evaluateAll((trs) => trs.map((tr) => ({
  station: tr.dataset.station, id: tr.dataset.id, state: tr.dataset.state,
  cells: [...tr.children].slice(0, 5).map((td) => td.textContent), ack: tr.querySelectorAll('button.ack').length,
})));
const lamps = () => page.locator('.lamp').evaluateAll((all) => Object.fromEntries(all.map((l) => [
  l.dataset.key, { lamp: l.dataset.lamp, text: l.textContent, color: getComputedStyle(l).backgroundColor }])));

// The site's routes, answered from the test's board and answers.
async function serveSite(p) {
  await p.route('**/site/board?*', (route) => {
    const since = Number(new URL(route.request().url()).searchParams.get('since'));
    const header = route.request().headers()['x-tarnplc-call'];
    if (header !== '1') return route.fulfill({ status: 403, body: 'no call header' });
    if (answers.board) return route.fulfill(answers.board);
    return route.fulfill({ json: board.answer(since) });
  });
  for (const path of ['/site/silence', '/site/ack']) {
    await p.route(`**${path}`, (route) => {
      const request = route.request();
      posts.push({ path, body: JSON.parse(request.postData()), header: request.headers()['x-tarnplc-call'] });
      return route.fulfill(answers[path] || { json: { sent: 1 } });
    });
  }
}

before(async () => {
  env = await setup({ sim: false });
  page = env.page;
  await page.goto(env.host.url);
  origin = new URL(page.url()).origin;
  await serveSite(page);
});

beforeEach(async () => {
  board = new FakeBoard();
  posts = [];
  answers = {};
});

after(async () => {
  await env?.stop();
});

async function open(p = page) {
  await p.goto(`${origin}/site/index.html`);
  assert.equal(await p.title(), '站点总览');
}

test('lamps of the six states, grouped by station, with temperature, humidity and the station\'s page', async () => {
  board.station('north', { remote: 'https://north.example:8443/' })
    .cabinet('north', 'serial', 1, { lamp: 'normal', state: state(23.5, 41) })
    .cabinet('north', 'serial', 2, { lamp: 'smoke', state: state(24, 40, { smoke: true }) })
    .cabinet('north', 'serial', 3, { lamp: 'hightemp', state: state(61.5, 20, { hightemp: true }) })
    .cabinet('north', 'tcp', 1, { lamp: 'no_reply', state: state(null, null, { answered: false }) })
    .cabinet('north', 'serial', 4, { lamp: 'unknown' })
    .station('south', { status: 'offline' })
    .cabinet('south', 'serial', 1, { lamp: 'offline', state: state(19, 55) });
  await open();
  await until(async () => Object.keys(await lamps()).length === 6, { what: 'six lamps' });
  const shown = await lamps();
  assert.deepEqual(Object.fromEntries(Object.entries(shown).map(([k, v]) => [k, v.lamp])), {
    'north/serial/1': 'normal', 'north/serial/2': 'smoke', 'north/serial/3': 'hightemp', 'north/serial/4': 'unknown',
    'north/tcp/1': 'no_reply', 'south/serial/1': 'offline',
  });
  assert.equal(new Set(Object.values(shown).map((l) => l.color)).size, 6, JSON.stringify(shown));
  assert.equal(shown['north/serial/1'].text, '485 1号柜23.5℃ 41%');
  assert.equal(shown['north/tcp/1'].text, '网口 1号柜– –');
  // Each station a group in name order, its lamps by line and number.
  const groups = await page.locator('.station').evaluateAll((all) => all.map((g) => ({
    name: g.querySelector('.name').textContent,
    status: g.querySelector('.status').textContent,
    own: g.querySelector('.own-page').hidden ? null : g.querySelector('.own-page').getAttribute('href'),
    lamps: [...g.querySelectorAll('.lamp')].map((l) => l.dataset.key),
  })));
  assert.deepEqual(groups, [
    { name: 'north', status: '在线', own: 'https://north.example:8443/',
      lamps: ['north/serial/1', 'north/serial/2', 'north/serial/3', 'north/serial/4', 'north/tcp/1'] },
    { name: 'south', status: '离线', own: null, lamps: ['south/serial/1'] },
  ]);
  await shot(page, 'site-lamps');
  assert.deepEqual(page.errors, []);
});

test('the alarm list of all stations and what its buttons send', async () => {
  board.station('north').cabinet('north', 'serial', 2, {
    lamp: 'smoke', state: state(24, 40, { smoke: true }),
    alarms: [alarm(7, 'smoke', 'active_unacked', true, '2026-12-18 09:30:00')],
  });
  // A station shown by the name it gives itself, commanded by its topic level.
  board.station('south', { name: '南站', alarms: [{ ...alarm(3, 'link_lost', 'active_acked', false), link: 'serial' }] })
    .cabinet('south', 'tcp', 5, { lamp: 'no_reply', alarms: [alarm(4, 'not_answering', 'cleared_unacked', false)] });
  await open();
  await until(async () => (await rows()).length === 3, { what: 'three alarms' });
  assert.deepEqual(await rows(), [
    { station: 'north', id: '7', state: 'active_unacked', ack: 1,
      cells: ['north', '485 2号柜', '烟雾报警', '报警未确认', '2026-12-18 09:30:00'] },
    { station: 'south', id: '3', state: 'active_acked', ack: 0,
      cells: ['南站', '485链路', '链路断开', '报警已确认', '2026-12-18 09:00:00'] },
    { station: 'south', id: '4', state: 'cleared_unacked', ack: 1,
      cells: ['南站', '网口 5号柜', '通讯故障', '已恢复未确认', '2026-12-18 09:00:00'] },
  ]);
  assert.equal(await page.locator('.alarm-count').textContent(), '2 个报警未确认');

  await page.click('.alarm-list tr[data-id="4"] button.ack');
  await page.click('.thumb-bar .ack-all');
  await page.click('.thumb-bar .silence');
  await until(() => posts.length === 3, { what: 'three posts' });
  assert.deepEqual(posts, [
    { path: '/site/ack', body: { station: 'south', id: 4 }, header: '1' },
    { path: '/site/ack', body: { all: true }, header: '1' },
    { path: '/site/silence', body: {}, header: '1' },
  ]);

  // What was not sent is said plainly: a viewer's acknowledgement, a site
  // without the key.
  const cases = [
    ['/site/ack', '.thumb-bar .ack-all', { status: 403, body: '' }, '权限不足：确认报警需要操作员权限。'],
    ['/site/ack', '.alarm-list tr[data-id="7"] button.ack', { status: 503, body: 'no command_key in mqtt.json' },
     '确认未能发往站点：no command_key in mqtt.json'],
    ['/site/silence', '.thumb-bar .silence', { status: 503, body: 'no broker' }, '消音未能发往站点：no broker'],
  ];
  for (const [path, button, answer, said] of cases) {
    answers[path] = answer;
    await page.click(button);
    await until(async () => (await page.locator('.say').textContent()) === said, { what: said });
    delete answers[path];
  }
  // The list answers the board's next change in place.
  board.cabinet('north', 'serial', 2, { alarms: [{ ...alarm(7, 'smoke', 'active_acked', false), acknowledged_by: 'otto（站点）' }] });
  await until(async () => (await rows())[0].state === 'active_acked', { what: 'acknowledged' });
  assert.equal(await page.locator('.alarm-list tr[data-id="7"] button.ack').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('a sounding alarm sounds, smoke before over-temperature, until 消音; a new one sounds again', async () => {
  board.station('north')
    .cabinet('north', 'serial', 1, { lamp: 'hightemp', alarms: [alarm(1, 'hightemp', 'active_unacked', true)] })
    .cabinet('north', 'serial', 2, { lamp: 'normal' });
  await open();
  await until(async () => (await sounding()) === '/snd/154.wav', { what: 'the over-temperature sound' });
  board.cabinet('north', 'serial', 2, { lamp: 'smoke', alarms: [alarm(2, 'smoke', 'active_unacked', true)] });
  await until(async () => (await sounding()) === '/snd/153.wav', { what: 'the smoke sound' });
  await page.click('.thumb-bar .silence');
  await until(async () => (await sounding()) === null, { what: 'silenced', timeout: 2000 });
  // The stations' alarms still sound until the command reaches them: not here.
  await page.waitForTimeout(1200);
  assert.equal(await sounding(), null);
  board.station('south').cabinet('south', 'tcp', 1, {
    lamp: 'no_reply', alarms: [alarm(1, 'not_answering', 'active_unacked', true)],
  });
  await until(async () => (await sounding()) === '/snd/154.wav', { what: 'the new alarm sounding' });
  board.cabinet('south', 'tcp', 1, { alarms: [alarm(1, 'not_answering', 'active_unacked', false)] });
  await until(async () => (await sounding()) === null, { what: 'silenced by its station' });
});

test('of 500 cabinets, a change redraws only the cabinets it names', async () => {
  for (let s = 0; s < 100; s++) {
    const name = `st${String(s).padStart(3, '0')}`;
    board.station(name);
    for (let c = 1; c <= 5; c++) board.cabinet(name, 'serial', c, { lamp: 'normal', state: state(20 + c, 40) });
  }
  await open();
  await until(async () => (await page.locator('.lamp').count()) === 500, { what: '500 lamps' });
  await page.evaluate(() => {
    window.touched = new Set();
    window.watcher = new MutationObserver((changes) => {
      for (const change of changes) {
        const node = change.target.nodeType === 1 ? change.target : change.target.parentElement;
        const lamp = node && node.closest('.lamp');
        window.touched.add(lamp ? lamp.dataset.key : node.className || node.tagName);
      }
    });
    window.watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  // Every station's own fields come again with a change; its other cabinets do not.
  board.cabinet('st007', 'serial', 3, { state: state(31.5, 40) })
    .cabinet('st042', 'serial', 1, { lamp: 'smoke' })
    .cabinet('st099', 'serial', 5, { state: state(25, 77) });
  await until(async () => (await page.locator('[data-key="st099/serial/5"]').textContent()).endsWith('77%'),
              { what: 'the change shown' });
  await page.waitForTimeout(700);  // the next answer, which names nothing
  const touched = await page.evaluate(() => [...window.touched].sort());
  assert.deepEqual(touched, ['st007/serial/3', 'st042/serial/1', 'st099/serial/5']);
  assert.equal(await page.locator('[data-key="st042/serial/1"]').getAttribute('data-lamp'), 'smoke');
});

test('on a phone the alarms come first and the bar\'s buttons are in reach without scrolling', async () => {
  board.station('north');
  for (let c = 1; c <= 8; c++) board.cabinet('north', 'serial', c, { lamp: 'normal', state: state(22, 40) });
  board.cabinet('north', 'serial', 6, {
    lamp: 'smoke', alarms: [alarm(9, 'smoke', 'active_unacked', true), alarm(10, 'hightemp', 'active_unacked', true)],
  });
  const browser = await openBrowser({ phone: true });
  try {
    const phone = browser.page;
    await phone.goto(env.host.url);
    await serveSite(phone);
    await open(phone);
    await until(async () => (await phone.locator('.alarm-list tbody tr').count()) === 2, { what: 'the alarms' });
    await shot(phone, 'site-phone');
    const layout = await phone.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const reachable = (e) => {
        const r = box(e);
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.top >= 0 && r.bottom <= innerHeight && r.width >= 120 && r.height >= 44 && e.contains(hit);
      };
      return {
        alarmsAbove: box(document.querySelector('.alarm-list')).bottom <= box(document.querySelector('.stations')).top,
        bar: [...document.querySelectorAll('.thumb-bar button')].map((b) => [b.textContent, reachable(b)]),
        firstAck: reachable(document.querySelector('.alarm-list button.ack')),
        widths: [innerWidth, document.documentElement.scrollWidth],
        rowText: parseFloat(getComputedStyle(document.querySelector('.alarm-list td')).fontSize),
      };
    });
    assert.deepEqual(layout.bar, [['消音', true], ['全部确认', true]]);
    assert.ok(layout.alarmsAbove, 'the alarms above the lamps');
    assert.ok(layout.firstAck, 'the first alarm\'s 确认 on screen');
    assert.deepEqual(layout.widths, [390, 390], 'laid out at the phone\'s width, nothing wider');
    assert.ok(layout.rowText >= 16, `large text (${layout.rowText} px)`);
    // The bar stays in reach at the bottom wherever the page is scrolled.
    await phone.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const bar = await phone.locator('.thumb-bar .silence').boundingBox();
    assert.ok(bar.y + bar.height <= 844 && bar.y >= 844 - 100, JSON.stringify(bar));
    assert.deepEqual(phone.errors, []);
  } finally {
    await browser.close();
  }
});

test('an ended session goes to the login with the way back', async () => {
  await open();
  answers.board = { status: 401, body: 'logged out' };
  await page.waitForURL(/\/login/, { timeout: 5000 });
  assert.equal(new URL(page.url()).search, '?to=%2Fsite%2Findex.html');
  assert.equal(await page.inputValue('#to'), '/site/index.html');
});
