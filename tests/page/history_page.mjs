// The history page against the real program and the PLC simulator: the
// smoke alarm raised and cleared through the simulator while the operator
// page polls shows in the event list at the times it happened, a held
// temperature shows in the one-hour trend, and the CSV downloads hold the
// rows the page shows.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { cmdNames, connectTcp, setup, shot, src, until, waitStatus } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let env;
let page;
let history;
const marks = {};

// Waits for two more polls answered after this moment.
async function polls(count = 2) {
  const seen = cmdNames(page).filter((c) => c === 'get_data').length;
  await until(() => cmdNames(page).filter((c) => c === 'get_data').length >= seen + count,
              { what: `${count} more polls` });
}

async function loaded(selector, after) {
  await until(async () => +(await history.locator(selector).getAttribute('data-loaded')) > after,
              { what: `${selector} loaded` });
}

async function eventRows() {
  return history.locator('#event_list tbody tr').evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

// A local time as the page prints it, in ms.
const localMs = (text) => new Date(text.replace(' ', 'T')).getTime();

async function download(selector) {
  const [file] = await Promise.all([history.waitForEvent('download'), history.click(selector)]);
  const text = readFileSync(await file.path(), 'utf8');
  assert.equal(text.charCodeAt(0), 0xfeff, 'a byte order mark for spreadsheet programs');
  return text.slice(1).split('\r\n').filter((line) => line !== '');
}

before(async () => {
  env = await setup({ family: 'rk' });
  page = env.page;
  await page.goto(env.host.url);
  await waitStatus(page, 'read_menu ok！');
  await connectTcp(page, '2');
  env.sim.control('set temp 31');
  await polls(3);

  marks.raised = Date.now();
  env.sim.control('smoke on');
  await until(async () => (await src(page, 'img_smoke')) === 'img/142.png', { what: 'smoke lamp lit' });
  marks.raisedSeen = Date.now();
  await polls();
  marks.cleared = Date.now();
  env.sim.control('smoke off');
  await until(async () => (await src(page, 'img_smoke')) === 'img/136.png', { what: 'smoke lamp out' });
  marks.clearedSeen = Date.now();
  // What was answered is committed within a second.
  await sleep(1500);

  marks.status = await page.locator('#status').textContent();
  const [opened] = await Promise.all([page.context().waitForEvent('page'), page.click('.history-link')]);
  history = opened;
  history.errors = [];
  history.on('pageerror', (error) => history.errors.push(error.message));
  await loaded('#charts', 0);
  await loaded('#event_list', 0);
});

after(async () => {
  await env?.stop();
});

test('the link opens the history page in a window of its own; the operator page stays as it was', async () => {
  assert.equal(new URL(history.url()).pathname, '/history');
  assert.notEqual(history, page);
  assert.equal(await history.locator('.ranges button.on').textContent(), '最近1小时');
  // The operator page goes on polling, its message line untouched.
  await polls();
  assert.equal(await page.locator('#status').textContent(), marks.status);
  assert.deepEqual(page.errors, []);
});

test('the smoke alarm raised and cleared is listed, newest first, at the times it happened', async () => {
  await shot(history, 'history');
  const rows = await eventRows();
  const smoke = rows.filter((r) => r[3] === '烟雾报警' || r[3] === '烟雾报警解除');
  assert.deepEqual(smoke.map((r) => r[3]), ['烟雾报警解除', '烟雾报警']);
  for (const r of smoke) {
    assert.equal(r[1], '报警');
    assert.equal(r[2], 'RK-PLC-网口 设备1');
  }
  // Shown to the second; the poll that saw it came between the command to
  // the simulator and the lamp on the page.
  const [cleared, raised] = smoke.map((r) => localMs(r[0]));
  assert.ok(raised >= Math.floor(marks.raised / 1000) * 1000 && raised <= marks.raisedSeen, `raised ${smoke[1][0]}`);
  assert.ok(cleared >= Math.floor(marks.cleared / 1000) * 1000 && cleared <= marks.clearedSeen,
            `cleared ${smoke[0][0]}`);
  // The connection itself is in the list as the operator's command.
  assert.ok(rows.some((r) => r[1] === '操作' && r[3] === '网口连接 127.0.0.1：成功' && r[4] === '' && r[5] === '本机'),
    JSON.stringify(rows));
});

test('the held temperature shows under the cursor in the one-hour trend', async () => {
  const over = history.locator('#chart_temp .u-over');
  const box = await over.boundingBox();
  await over.hover({ position: { x: box.width - 1, y: box.height / 2 } });
  const values = await history.locator('#chart_temp .u-legend .u-series .u-value').allTextContents();
  assert.equal(values[1], '31', `legend ${JSON.stringify(values)}`);
  assert.ok(+(await history.locator('#charts').getAttribute('data-points')) > 0);
});

test('the CSV downloads hold the rows the page shows', async () => {
  const rows = await eventRows();
  const events = await download('#events_csv');
  assert.equal(events[0], '时间,类别,设备,内容,账户,地址');
  assert.deepEqual(events.slice(1), rows.map((r) => r.join(',')));

  const trend = await download('#trend_csv');
  const header = trend[0].split(',');
  assert.deepEqual(header.slice(0, 4), ['时间', '协议', '设备', 'Y1']);
  const temp = header.indexOf('temp');
  const recent = trend.slice(1).filter((line) => localMs(line.split(',')[0]) >= marks.raised);
  assert.ok(recent.length >= 3, `${recent.length} rows since the alarm`);
  for (const line of recent) assert.equal(line.split(',')[temp], '31', line);
});

test('the event list filters by kind and by time', async () => {
  let count = +(await history.locator('#event_list').getAttribute('data-loaded'));
  await history.uncheck('input.kind[value="1"]');
  await loaded('#event_list', count);
  let rows = await eventRows();
  assert.ok(rows.length > 0 && rows.every((r) => r[1] !== '报警'), JSON.stringify(rows));
  count = +(await history.locator('#event_list').getAttribute('data-loaded'));
  await history.check('input.kind[value="1"]');
  await loaded('#event_list', count);
  count = +(await history.locator('#event_list').getAttribute('data-loaded'));

  // From the second after the alarm was raised: only its clearing is left of the two.
  const raised = (await eventRows()).find((r) => r[3] === '烟雾报警')[0];
  const next = new Date(localMs(raised) + 1000);
  const pad = (n) => String(n).padStart(2, '0');
  const field = `${next.getFullYear()}-${pad(next.getMonth() + 1)}-${pad(next.getDate())}T` +
    `${pad(next.getHours())}:${pad(next.getMinutes())}:${pad(next.getSeconds())}`;
  await history.fill('#ev_from', field);
  await history.locator('#ev_from').dispatchEvent('change');
  await loaded('#event_list', count);
  rows = await eventRows();
  assert.ok(rows.some((r) => r[3] === '烟雾报警解除'));
  assert.ok(!rows.some((r) => r[3] === '烟雾报警'), JSON.stringify(rows));
});

test('the other ranges and a zoom load the trends again', async () => {
  // Beyond two days the trends read the minute rows, and the hour rows once a
  // pixel column spans an hour.
  for (const [label, source] of [['24小时', /:\d\d$/], ['7天', /（每分钟汇总）$/], ['1年', /（每小时汇总）$/]]) {
    const count = +(await history.locator('#charts').getAttribute('data-loaded'));
    await history.click(`.ranges button:text-is("${label}")`);
    await loaded('#charts', count);
    assert.match(await history.locator('#shown').textContent(), source, label);
  }
  await history.click('.ranges button:text-is("最近1小时")');
  const count = +(await history.locator('#charts').getAttribute('data-loaded'));
  await loaded('#charts', count - 1);
  const over = history.locator('#chart_volt .u-over');
  const box = await over.boundingBox();
  const before = await history.locator('#shown').textContent();
  await history.mouse.move(box.x + box.width * 0.5, box.y + 20);
  await history.mouse.down();
  await history.mouse.move(box.x + box.width * 0.9, box.y + 20, { steps: 5 });
  await history.mouse.up();
  await until(async () => (await history.locator('#shown').textContent()) !== before, { what: 'zoomed range' });
  const [from, to] = (await history.locator('#shown').textContent()).split(' 至 ').map(localMs);
  assert.ok(to - from < 40 * 60 * 1000 && to - from > 10 * 60 * 1000, `${from} .. ${to}`);
  assert.deepEqual(history.errors, []);
});

test('an event reply older than the last request is dropped', async () => {
  const shown = +(await history.locator('#event_list').getAttribute('data-loaded'));
  await history.click('.ranges button:text-is("最近1小时")');  // the alarms in range again
  await loaded('#event_list', shown);
  let held;
  await history.route((url) => url.pathname === '/history/events', (route) => {
    if (!held) held = route;  // the first request answers last
    else route.continue();
  });
  try {
    const count = +(await history.locator('#event_list').getAttribute('data-loaded'));
    await history.uncheck('input.kind[value="1"]');
    await until(() => held !== undefined, { what: 'the first request held' });
    await history.check('input.kind[value="1"]');
    await loaded('#event_list', count);
    const late = history.waitForResponse((res) => res.request() === held.request());
    await held.continue();
    await late;
    await sleep(200);
    assert.equal(+(await history.locator('#event_list').getAttribute('data-loaded')), count + 1);
    const rows = await eventRows();
    assert.ok(rows.some((r) => r[1] === '报警'), JSON.stringify(rows));
  } finally {
    await history.unroute((url) => url.pathname === '/history/events');
  }
});

test('the event kinds and the recording\'s failures are what the program says', async () => {
  const kinds = await history.locator('#kinds label').allTextContents();
  assert.deepEqual(kinds, ['报警', '输出', '模式', '定时', '通信', '操作']);
  assert.equal(await history.locator('#history_status').isHidden(), true);

  // The page names the kinds the program lists, and says what it reports.
  const status = {
    kinds: kinds.map((name, i) => ({ kind: i + 1, name: `${name}类` })),
    read_only: false, write_failures: 3, last_failure: 'corrupt: database disk image is malformed',
  };
  await history.route((url) => url.pathname === '/history/status', (route) => route.fulfill({ json: status }));
  await history.reload();
  await loaded('#event_list', 0);
  assert.deepEqual(await history.locator('#kinds label').allTextContents(), status.kinds.map((k) => k.name));
  assert.equal(await history.locator('#history_status').textContent(),
               '历史记录写入失败：corrupt: database disk image is malformed（3 次）');
  assert.deepEqual(history.errors, []);
});
