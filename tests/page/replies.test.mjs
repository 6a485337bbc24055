// The page's handling of every kind of reply, against crafted answers: the
// page's calls are caught in the browser and answered here as the program
// would wrap them ({"reply": ..., "notices": []}), so each failure branch can
// be reached on purpose. A command text that is not JSON is answered as the
// program does, with its parse error.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, src, text, until, waitStatus } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What a working program and PLC answer.
const OK = {
  read_menu: '{"op":"read_menu","res":"success","protocol_sel":1,"com_sel":"COM1","devqty_sel":2,"devid_sel":1,' +
    '"ip_byte3":127,"ip_byte2":0,"ip_byte1":0,"ip_byte0":1}',
  write_menu: '{"op":"write_menu","res":"success"}',
  com_find: '{"type":"com_ready","com_list":[{"name":"COM1"},{"name":"COM3"}]}',
  com_open: '{"op":"MODBUS-RTU_start","res":"success"}',
  com_close: '{"op":"MODBUS-RTU_stop","res":"success"}',
  tcp_connect: '{"op":"tcp_connect","res":"success"}',
  tcp_disconnect: '{"op":"tcp_disconnect","res":"success"}',
  tmr_read: '{"op":"tmr_read","res":0,"t1_onhour":6,"t1_onmin":30,"tmr_wday":2}',
  temp_read: '{"op":"temp_read","res":0,"temp_acon":28,"temp_acoff":24,"temp_stop":45}',
  get_data: status({}),
  autostart: '{"op":"autostart","res":"success"}',
  estop: '{"op":"estop","res":"success"}',
};

// A live-status reply: every output on, communicating, no alarm, with `changes`.
function status(changes) {
  const reply = { ret: 0, comm: 1, smoke: 0, hightemp_alarm: 0, automanual: 1, mode: 1, tmr_en: 1 };
  for (let n = 1; n <= 8; n++) reply[`Y${n}`] = 1;
  return JSON.stringify({ ...reply, ...changes });
}

const TIMER_FIELDS = [];
for (let row = 1; row <= 8; row++) {
  TIMER_FIELDS.push(`t${row}_onhour`, `t${row}_onmin`, `t${row}_offhour`, `t${row}_offmin`);
}
const TEMP_FIELDS = ['temp_acon', 'temp_acoff', 'temp_stop'];
const LAMPS = ['img_y1', 'img_y2', 'img_y3', 'img_y4', 'img_y5', 'img_y6', 'img_y7', 'img_y8',
               'img_smoke', 'img_hightemp_alarm'];
const MARK = '(before)';

let env;
let page;
let answers;   // replies that differ from OK, by command
let failure;   // when set, how every call fails at the HTTP level
let served;    // commands answered, in order

const servedCount = (cmd) => served.filter((c) => c === cmd).length;

before(async () => {
  env = await setup({ sim: false });
  page = env.page;
  await page.route('**/call', async (route) => {
    const body = route.request().postData();
    const cmd = /^\{"cmd":"([^"]*)"/.exec(body)?.[1];
    // Counted as the reply is chosen: a reply counted after a change of
    // `answers` is one of the new ones.
    served.push(cmd);
    if (failure) return failure(route);
    let reply = cmd in answers ? answers[cmd] : OK[cmd];
    try { JSON.parse(body); } catch { reply = 'JS json error!'; }
    await route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8',
                          body: JSON.stringify({ reply, notices: [] }) });
  });
});

after(async () => {
  await env?.stop();
});

beforeEach(() => {
  answers = {};
  failure = null;
  served = [];
});

async function load() {
  await page.goto(env.host.url);
}

async function openSerial() {
  await page.selectOption('#protocol_sel', '1');
  await page.click('#com_op');
}

async function connectTcp() {
  await page.selectOption('#protocol_sel', '2');
  await page.click('#btn_tcp_connect');
}

// The page freshly loaded, with no link, the serial link open or TCP connected.
async function start(state) {
  await load();
  await waitStatus(page, 'read_menu ok！');
  if (state === 'serial') {
    await openSerial();
    await until(async () => (await text(page, 'com_op')) === '串口关闭', { what: 'serial link open' });
  } else if (state === 'tcp') {
    await connectTcp();
    await until(async () => (await text(page, 'btn_tcp_connect')) === '网口断开', { what: 'TCP link' });
  }
  if (state !== 'none') await waitStatus(page, '读取温度参数成功!');
}

// Fills the timer and temperature forms, so that a read must be seen to clear them.
async function fillForms() {
  await page.evaluate(({ timers, temps }) => {
    for (const id of timers.concat(temps)) document.getElementById(id).value = '12';
    for (let n = 1; n <= 8; n++) document.getElementById(`t${n}_en`).checked = true;
    document.getElementById('tmr_wday').textContent = '5';
  }, { timers: TIMER_FIELDS, temps: TEMP_FIELDS });
}

const values = (ids) => Promise.all(ids.map((id) => page.locator(`#${id}`).inputValue()));
const timerForm = async () => ({
  fields: await values(TIMER_FIELDS),
  boxes: await Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map((n) => page.locator(`#t${n}_en`).isChecked())),
  weekday: await text(page, 'tmr_wday'),
});
const clearedTimerForm = { fields: TIMER_FIELDS.map(() => ''), boxes: Array(8).fill(false), weekday: '?' };

// One row a reply: the state the page is in, what the operator does, the
// replies that differ from a working program's, and what the page then shows.
// `message` is the message line afterwards; MARK means the reply left it as it
// was. A row whose message stays waits for the reply to `answered` first.
const ROWS = [
  // Settings read, at load.
  { what: 'settings read not JSON', state: 'load', replies: { read_menu: 'fread error' },
    message: 'read_menu return is not json！' },
  { what: 'settings read failed', state: 'load', replies: { read_menu: '{"op":"read_menu","res":"fail"}' },
    message: 'read_menu failed！' },
  { what: 'settings read answered for another command', state: 'load',
    replies: { read_menu: '{"op":"write_menu","res":"success"}' }, message: 'read_menu failed！' },

  // Settings write before a link opens; the open's unreadable reply adds nothing.
  { what: 'settings write failed', act: openSerial,
    replies: { write_menu: '{"op":"write_menu","res":"fail"}', com_open: '' }, message: 'write_menu failed！' },
  { what: 'settings write not JSON', act: openSerial,
    replies: { write_menu: 'JS json error!', com_open: '' }, message: MARK, answered: 'com_open' },

  // Port search.
  { what: 'port search of another type', act: () => page.click('#com_find'),
    replies: { com_find: '{"type":"com_list","com_list":[{"name":"COM1"}]}' }, message: 'obj type err',
    check: async () => assert.deepEqual(await page.locator('#com_sel option').allTextContents(), []) },
  { what: 'port search not JSON', act: () => page.click('#com_find'), replies: { com_find: 'busy' },
    message: '开始查找可用的串口...', answered: 'com_find',
    check: async () => assert.deepEqual(await page.locator('#com_sel option').allTextContents(), []) },

  // Serial link.
  { what: 'serial open failed', act: openSerial, replies: { com_open: '{"op":"MODBUS-RTU_start","res":"fail"}' },
    message: '操作失败!', check: async () => assert.equal(await text(page, 'com_op'), '串口连接') },
  { what: 'serial open answered for another command', act: openSerial,
    replies: { com_open: '{"op":"MODBUS-RTU_stop","res":"success"}' }, message: '操作失败!' },
  { what: 'serial open not JSON', act: openSerial, replies: { com_open: 'open failed' },
    message: 'write_menu ok！', answered: 'com_open',
    check: async () => assert.equal(await text(page, 'com_op'), '串口连接') },
  { what: 'serial close failed', state: 'serial', act: () => page.click('#com_op'),
    replies: { com_close: '{"op":"MODBUS-RTU_stop","res":-1}' }, message: '操作失败!',
    check: async () => assert.equal(await text(page, 'com_op'), '串口关闭') },
  { what: 'serial close not JSON', state: 'serial', act: () => page.click('#com_op'),
    replies: { com_close: 'close failed' }, message: 'close failed',
    check: async () => assert.equal(await text(page, 'com_op'), '串口关闭') },

  // TCP link.
  { what: 'TCP connect failed', act: connectTcp, replies: { tcp_connect: '{"op":"tcp_connect","res":-1}' },
    message: '连接失败!', check: async () => assert.equal(await text(page, 'btn_tcp_connect'), '网口连接') },
  { what: 'TCP connect not JSON', act: connectTcp, replies: { tcp_connect: 'tcp connect error' },
    message: 'tcp connect error',
    check: async () => assert.equal(await text(page, 'btn_tcp_connect'), '网口连接') },
  { what: 'TCP disconnect failed', state: 'tcp', act: () => page.click('#btn_tcp_connect'),
    replies: { tcp_disconnect: '{"op":"tcp_disconnect","res":"fail"}' }, message: '断开失败!',
    check: async () => assert.equal(await text(page, 'btn_tcp_connect'), '网口断开') },
  { what: 'TCP disconnect not JSON', state: 'tcp', act: () => page.click('#btn_tcp_connect'),
    replies: { tcp_disconnect: 'tcp disconnect error' }, message: 'tcp disconnect error',
    check: async () => assert.equal(await text(page, 'btn_tcp_connect'), '网口断开') },

  // The timer and temperature reads clear their forms before they ask.
  { what: 'timer read failed', prepare: fillForms, act: () => page.click('#btn_tmr_read'),
    replies: { tmr_read: '{"op":"tmr_read","res":-1,"t1_onhour":7}' }, message: '读取定时器失败!',
    check: async () => assert.deepEqual(await timerForm(), clearedTimerForm) },
  { what: 'timer read not JSON', prepare: fillForms, act: () => page.click('#btn_tmr_read'),
    replies: { tmr_read: 'read timeout' }, message: 'read timeout',
    check: async () => assert.deepEqual(await timerForm(), clearedTimerForm) },
  { what: 'timer read answered with "res" other than 0', prepare: fillForms, act: () => page.click('#btn_tmr_read'),
    replies: { tmr_read: '{"op":"tmr_read","res":"success"}' }, message: '读取定时器失败!',
    check: async () => assert.deepEqual(await timerForm(), clearedTimerForm) },
  { what: 'temperature read failed', prepare: fillForms, act: () => page.click('#btn_temp_read'),
    replies: { temp_read: '{"op":"temp_read","res":-1,"temp_acon":30}' }, message: '读取温度参数失败!',
    check: async () => assert.deepEqual(await values(TEMP_FIELDS), ['', '', '']) },
  { what: 'temperature read not JSON', prepare: fillForms, act: () => page.click('#btn_temp_read'),
    replies: { temp_read: 'read timeout' }, message: 'read timeout',
    check: async () => assert.deepEqual(await values(TEMP_FIELDS), ['', '', '']) },

  // The live status.
  { what: 'poll not JSON', state: 'tcp', replies: { get_data: '' }, message: '数据错误！' },

  // Two-message commands: another command's success is a failure; not JSON says nothing.
  { what: 'automatic start answered for another command', act: () => page.click('#autostart'),
    replies: { autostart: '{"op":"autostop","res":"success"}' }, message: '一键启动失败！' },
  { what: 'emergency stop not JSON', act: () => page.click('#estop'), replies: { estop: 'no link' },
    message: MARK, answered: 'estop' },
];

describe('messages for failed, unreadable and unexpected replies', () => {
  for (const row of ROWS) {
    test(row.what, async () => {
      answers = row.replies;
      if (row.state === 'load') {
        await load();
      } else {
        answers = {};
        await start(row.state || 'none');
        answers = row.replies;
        await row.prepare?.();
        await page.evaluate((mark) => { document.getElementById('status').textContent = mark; }, MARK);
        await row.act?.();
      }
      if (row.answered) {
        await until(() => served.includes(row.answered), { what: `reply to ${row.answered}` });
        await sleep(300);
        assert.equal(await text(page, 'status'), row.message);
      } else {
        await waitStatus(page, row.message);
      }
      await row.check?.();
      assert.deepEqual(page.errors, []);
    });
  }
});

describe('the live status', () => {
  test('the remote-mode box follows "mode": 1 or "1" checks it, anything else clears it', async () => {
    await start('tcp');
    const steps = [[1, true], [0, false], ['1', true], [undefined, false], [1, true], ['0', false],
                   [1, true], [2, false], ['1', true], [null, false]];
    for (const [mode, checked] of steps) {
      const polls = servedCount('get_data');
      answers.get_data = status({ mode });
      await until(() => servedCount('get_data') > polls, { what: 'a poll with the new mode' });
      await until(async () => (await page.locator('#remote_mode').isChecked()) === checked,
                  { what: `mode ${JSON.stringify(mode)}: box ${checked ? '' : 'un'}checked`, timeout: 2000 });
    }
  });

  test('an alarm sound plays on after the link is closed, since no poll stops it', async () => {
    await start('tcp');
    answers.get_data = status({ smoke: 1 });
    const sound = () => page.evaluate(() => {
      const audio = document.getElementById('bgwave');
      return { src: audio.getAttribute('src'), paused: audio.paused, time: audio.currentTime };
    });
    await until(async () => { const s = await sound(); return s.src === 'snd/153.wav' && s.time > 0; },
                { what: 'smoke sound playing' });
    await page.click('#btn_tcp_connect');
    await waitStatus(page, '断开成功!');
    const polls = servedCount('get_data');
    const then = (await sound()).time;
    await sleep(2500);
    assert.equal(servedCount('get_data'), polls, 'no poll after the link closed');
    const s = await sound();
    assert.equal(s.src, 'snd/153.wav');
    assert.equal(s.paused, false);
    assert.ok(s.time !== then, 'still playing');
    assert.equal(await src(page, 'img_smoke'), 'img/142.png');
  });

  test('a stored device the list does not offer: every poll shows "数据错误！"', async () => {
    answers.read_menu = OK.read_menu.replace('"devid_sel":1', '"devid_sel":5');
    await load();
    await waitStatus(page, 'read_menu ok！');
    assert.deepEqual(await page.locator('#devid_sel option').allTextContents(), ['当前设备1', '当前设备2']);
    assert.equal(await page.locator('#devid_sel option:checked').count(), 0);
    await connectTcp();
    await until(async () => (await text(page, 'btn_tcp_connect')) === '网口断开', { what: 'TCP link' });
    const polls = servedCount('get_data');
    await until(() => servedCount('get_data') >= polls + 2, { what: 'two polls' });
    await waitStatus(page, '数据错误！');
    assert.equal(page.sent.at(-1), '{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":}');
  });
});

describe('the program out of reach', () => {
  const banner = async () => (await page.locator('.unreachable').isVisible()
    ? page.locator('.unreachable').textContent() : null);
  const lamps = () => Promise.all(LAMPS.concat('img_comm').map((id) => src(page, id)));
  const UNKNOWN = LAMPS.map(() => 'img/151.png').concat('img/comm-unknown.png');
  const KNOWN = LAMPS.map((id) => (id.startsWith('img_y') ? 'img/141.png' : 'img/136.png')).concat('img/138.png');

  test('no connection, then refused as forged, then answered again', async () => {
    await start('tcp');
    await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating' });
    assert.deepEqual(await lamps(), KNOWN);
    assert.equal(await banner(), null);

    failure = (route) => route.abort('connectionrefused');
    await until(banner, { what: 'banner' });
    assert.match(await banner(), /连接不到控制程序/);
    assert.deepEqual(await lamps(), UNKNOWN);
    // The failure is no reply: the message line keeps what it showed.
    assert.equal(await text(page, 'status'), '读取温度参数成功!');
    // The poll goes on trying, one at a time.
    const tries = served.length;
    await until(() => served.length >= tries + 2, { what: 'further polls' });
    assert.ok(served.slice(tries).every((c) => c === 'get_data'), served.slice(tries).join());

    // A program that no longer knows this page's key: open the page again.
    failure = (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'forbidden\n' });
    await until(async () => /重新打开/.test(await banner()), { what: 'banner after a refusal' });
    assert.deepEqual(await lamps(), UNKNOWN);
    // Once refused, it says so also while the program cannot be reached at all.
    failure = (route) => route.abort('connectionrefused');
    const more = served.length;
    await until(() => served.length >= more + 2, { what: 'further polls' });
    assert.match(await banner(), /重新打开/);

    failure = null;
    await until(async () => (await banner()) === null, { what: 'banner gone' });
    await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating again' });
    assert.deepEqual(await lamps(), KNOWN);
    assert.equal(await text(page, 'status'), '读取温度参数成功!');
    assert.deepEqual(page.errors, []);
  });

  test('a command that fails at the HTTP level shows the banner, not its reply branch', async () => {
    await start('none');
    await page.evaluate((mark) => { document.getElementById('status').textContent = mark; }, MARK);
    failure = (route) => route.abort('connectionrefused');
    const sent = served.length;
    await connectTcp();
    await until(banner, { what: 'banner' });
    await sleep(300);
    // Neither "开始连接..." nor the empty reply text: the write failed, the connect was never sent.
    assert.equal(await text(page, 'status'), MARK);
    assert.deepEqual(served.slice(sent), ['write_menu']);
    assert.equal(await text(page, 'btn_tcp_connect'), '网口连接');
  });
});
