// The page on its own: its state at load, its fields, the settings kept across
// a reload, the refusals of the connection buttons, and every control still
// sending its command with no link open. No PLC is reachable here.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cmdNames, setup, src, text, until, waitStatus } from './harness.mjs';

let env;
let page;

before(async () => {
  env = await setup({ sim: false });
  page = env.page;
  await page.goto(env.host.url);
  await waitStatus(page, 'read_menu ok！');
});

after(async () => {
  await env?.stop();
});

const val = (id) => page.locator(`#${id}`).inputValue();
const options = (id) => page.locator(`#${id} option`).allTextContents();
const sentSince = (n) => page.sent.slice(n);

test('state at load with no settings file', async () => {
  assert.equal(await page.title(), 'TARN-PLC全智能远程控制系统 V20200312');
  for (let n = 1; n <= 8; n++) assert.equal(await src(page, `img_y${n}`), 'img/151.png');
  assert.equal(await src(page, 'img_comm'), 'img/139.png');
  assert.equal(await src(page, 'img_smoke'), 'img/136.png');
  assert.equal(await src(page, 'img_hightemp_alarm'), 'img/136.png');
  assert.equal(await src(page, 'img_automanual'), 'img/148.png');
  assert.equal(await src(page, 'estop'), 'img/143.png');
  for (const id of ['year', 'month', 'mday', 'hour', 'min', 'sec', 'wday', 'tmr_wday']) {
    assert.equal(await text(page, id), '?', id);
  }
  for (const id of ['volt_u', 'volt_v', 'volt_w', 'curr_u', 'curr_v', 'curr_w', 'power', 'temp', 'humi']) {
    assert.equal(await text(page, id), '0', id);
  }
  // The defaults of a new settings file.
  assert.deepEqual([await val('ip_byte3'), await val('ip_byte2'), await val('ip_byte1'), await val('ip_byte0')],
                   ['192', '168', '2', '201']);
  assert.deepEqual(await options('com_sel'), ['COM1']);
  assert.deepEqual(await options('devid_sel'), ['当前设备1']);
  assert.equal(await val('protocol_sel'), '1');
  assert.equal(await val('devqty_sel'), '1');
  assert.equal(await text(page, 'com_op'), '串口连接');
  assert.equal(await text(page, 'btn_tcp_connect'), '网口连接');
  assert.equal(await page.locator('#refresh_en').isChecked(), true);
  assert.equal(await page.locator('#refresh_en').evaluate((e) => getComputedStyle(e).visibility), 'hidden');
  assert.equal(await page.locator('.sound-hint').isVisible(), false);

  // With no link the poll stays quiet.
  await new Promise((r) => setTimeout(r, 2500));
  assert.deepEqual(cmdNames(page), ['read_menu']);
  assert.deepEqual(page.errors, []);
});

test('pictures have the sizes the layout expects', async () => {
  const sizes = await page.evaluate(async () => {
    const load = (name) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => done(null);
      img.src = `img/${name}.png`;
    });
    const out = {};
    for (const name of [136, 138, 139, 140, 141, 142, 143, 147, 148, 151, 152, 'comm-unknown']) {
      out[name] = await load(name);
    }
    return out;
  });
  assert.deepEqual(sizes, {
    136: [64, 64], 138: [32, 32], 139: [32, 32], 140: [64, 64], 141: [64, 64], 142: [64, 64],
    143: [105, 114], 147: [128, 128], 148: [128, 128], 151: [64, 64], 152: [124, 134],
    'comm-unknown': [32, 32],
  });
  for (const sound of ['153', '154']) {
    const duration = await page.evaluate((name) => new Promise((done) => {
      const audio = new Audio(`snd/${name}.wav`);
      audio.onloadedmetadata = () => done(audio.duration);
      audio.onerror = () => done(null);
    }), sound);
    assert.ok(duration !== null, `snd/${sound}.wav loads`);
    assert.ok(Math.abs(duration - (sound === '153' ? 3.6 : 2.9)) < 0.01, `snd/${sound}.wav lasts ${duration}`);
  }
});

test('fields keep only digits, within their length limits', async () => {
  const limits = { ip_byte3: 3, year_set: 4, month_set: 2, sec_set: 2, t8_offmin: 2, temp_stop: 2 };
  for (const [id, limit] of Object.entries(limits)) {
    await page.fill(`#${id}`, '');
    await page.type(`#${id}`, 'a1-b2 c3d4e5');
    assert.equal(await val(id), '12345'.slice(0, limit), id);
  }
  const maxlengths = await page.$$eval('input[type=text]', (inputs) =>
    inputs.map((i) => `${i.id}:${i.maxLength}`));
  assert.equal(maxlengths.length, 4 + 32 + 6 + 3);
  for (const entry of maxlengths) {
    const [id, max] = entry.split(':');
    assert.equal(Number(max), id.startsWith('ip_') ? 3 : id === 'year_set' ? 4 : 2, id);
  }
  // Pasted text is cleaned as well, since it goes into the command text.
  await page.locator('#temp_acon').evaluate((e) => {
    e.value = '1"';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await val('temp_acon'), '1');
  await page.fill('#ip_byte3', '192');
});

test('Enter and Escape do nothing; no context menu; no text selection', async () => {
  await page.evaluate(() => {
    window.seenKeys = [];
    document.addEventListener('keydown', (e) => window.seenKeys.push(e.key));
    window.menuPrevented = null;
    window.addEventListener('contextmenu', (e) => { window.menuPrevented = e.defaultPrevented; });
  });
  await page.focus('#hour_set');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  await page.keyboard.press('7');
  assert.deepEqual(await page.evaluate(() => window.seenKeys), ['7']);

  await page.click('#status', { button: 'right' });
  assert.equal(await page.evaluate(() => window.menuPrevented), true);

  const from = await page.locator('text=电压').boundingBox();
  const to = await page.locator('text=功率:').boundingBox();
  await page.mouse.move(from.x + 1, from.y + 3);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width, to.y + 5, { steps: 8 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
});

test('device count fills the device list', async () => {
  await page.selectOption('#devqty_sel', '3');
  assert.deepEqual(await options('devid_sel'), ['当前设备1', '当前设备2', '当前设备3']);
  assert.equal(await val('devid_sel'), '1');
  await page.selectOption('#devqty_sel', '1');
  assert.deepEqual(await options('devid_sel'), ['当前设备1']);
});

test('connection buttons refuse before sending anything', async () => {
  const before = page.sent.length;
  await page.selectOption('#protocol_sel', '2');
  await page.click('#com_op');
  await waitStatus(page, '通信协议必须选择RTU类!');

  await page.fill('#ip_byte1', '');
  await page.click('#btn_tcp_connect');
  await waitStatus(page, 'IP不能为空!');

  await page.fill('#ip_byte3', '127');
  await page.fill('#ip_byte2', '0');
  await page.fill('#ip_byte1', '0');
  await page.fill('#ip_byte0', '1');
  await page.selectOption('#protocol_sel', '3');
  await page.click('#btn_tcp_connect');
  await waitStatus(page, '通信协议必须选择TCP类!');

  // As after a port search that found nothing.
  await page.evaluate(() => $('#com_sel').empty());
  await page.click('#com_op');
  await waitStatus(page, '请先选择串口');
  await page.evaluate(() => $('#com_sel').append($('<option>').val('0').text('COM1')));
  assert.deepEqual(sentSince(before), []);
});

test('a failed TCP connect stores the settings and keeps the link closed; a reload restores them', async () => {
  await page.selectOption('#protocol_sel', '4');
  await page.selectOption('#devqty_sel', '3');
  await page.selectOption('#devid_sel', '2');
  const before = page.sent.length;
  await page.click('#btn_tcp_connect');   // nothing listens on the Modbus port
  await waitStatus(page, '连接失败!');
  assert.deepEqual(sentSince(before), [
    '{"cmd":"write_menu","protocol_sel":4,"com_sel":"COM1","devqty_sel":3,"devid_sel":2,' +
      '"ip_byte3":127,"ip_byte2":0,"ip_byte1":0,"ip_byte0":1}',
    '{"cmd":"tcp_connect","protocol":"SIEMES-PLC-网口","ip":"127.0.0.1"}',
  ]);
  assert.equal(await text(page, 'btn_tcp_connect'), '网口连接');
  assert.equal(await page.locator('#com_op').isDisabled(), false);

  page.sent.length = 0;
  await page.reload();
  await waitStatus(page, 'read_menu ok！');
  assert.equal(await val('protocol_sel'), '4');
  assert.deepEqual([await val('ip_byte3'), await val('ip_byte2'), await val('ip_byte1'), await val('ip_byte0')],
                   ['127', '0', '0', '1']);
  assert.equal(await val('devqty_sel'), '3');
  assert.deepEqual(await options('devid_sel'), ['当前设备1', '当前设备2', '当前设备3']);
  assert.equal(await val('devid_sel'), '2');
  assert.deepEqual(await options('com_sel'), ['COM1']);
});

test('with no link open every control still sends and shows the answer', async () => {
  // Back to the first protocol and device so the texts are predictable.
  await page.selectOption('#protocol_sel', '1');
  await page.selectOption('#devqty_sel', '1');
  let before = page.sent.length;

  await page.click('#off8');
  await waitStatus(page, '{"op":"coil_write","res":-1}');
  assert.deepEqual(sentSince(before),
                   ['{"cmd":"coil_write","protocol":"RK-PLC-485","coil_num":7,"coil_val":0,"slave_id":1}']);

  const simple = [
    ['#autostart', 'autostart', '一键启动失败！'],
    ['#autostop', 'autostop', '一键停止失败！'],
    ['#btn_tmren', 'set_tmren', '启用定时器失败！'],
    ['#btn_tmrdis', 'set_tmrdis', '关闭定时器失败！'],
    ['#tmr_wday_up', 'tmr_wday_up', 'TMR_WDAY_UP failed！'],
    ['#tmr_wday_down', 'tmr_wday_down', 'tmr_wday_down failed！'],
  ];
  for (const [selector, cmd, message] of simple) {
    before = page.sent.length;
    await page.click(selector);
    await waitStatus(page, message);
    assert.deepEqual(sentSince(before), [`{"cmd":"${cmd}","slave_id":1,"protocol":"RK-PLC-485"}`]);
  }

  before = page.sent.length;
  await page.click('#btn_tmr_read');
  await waitStatus(page, '读取定时器失败!');
  assert.deepEqual(sentSince(before), ['{"cmd":"tmr_read","protocol":"RK-PLC-485","slave_id":1}']);

  // The timer form has no empty-field check: the text is not JSON and the
  // host says so.
  await page.click('#btn_tmr_write');
  await waitStatus(page, 'JS json error!');
  assert.match(page.sent.at(-1), /^\{"cmd":"tmr_write","protocol":"RK-PLC-485","slave_id":1,"t1_onhour":,/);

  before = page.sent.length;
  await page.click('#btn_temp_read');
  await waitStatus(page, '读取温度参数失败!');
  assert.deepEqual(sentSince(before), ['{"cmd":"temp_read","protocol":"RK-PLC-485","slave_id":1}']);
});

test('clock and temperature forms refuse an empty field', async () => {
  await page.fill('#temp_acon', '28');
  await page.fill('#temp_acoff', '');
  await page.fill('#temp_stop', '45');
  for (const id of ['year_set', 'month_set', 'mday_set', 'hour_set', 'min_set']) await page.fill(`#${id}`, '1');
  await page.fill('#sec_set', '');
  const before = page.sent.length;
  for (const button of ['#btn_temp_write', '#btn_plcrtc_set']) {
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.click(button);
    await waitStatus(page, '时间输入不能为空!');
  }
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(sentSince(before), []);
});

test('emergency stop goes out as the mouse goes down; mode zones by position', async () => {
  const box = await page.locator('#estop').boundingBox();
  let before = page.sent.length;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await until(() => page.sent.length > before, { what: 'estop sent on mouse-down' });
  assert.equal(await src(page, 'estop'), 'img/152.png');
  assert.deepEqual(sentSince(before), ['{"cmd":"estop","slave_id":1,"protocol":"RK-PLC-485"}']);
  await waitStatus(page, '紧急停止失败！');
  await page.mouse.up();
  assert.equal(await src(page, 'estop'), 'img/143.png');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(page.sent.length, before + 1);

  const zones = [
    [{ x: 60, y: 10 }, null],
    [{ x: 10, y: 10 }, 'setmode_auto'],
    [{ x: 100, y: 10 }, 'setmode_manual'],
    [{ x: 100, y: 60 }, null],
    [{ x: 49, y: 39 }, 'setmode_auto'],
    [{ x: 76, y: 39 }, 'setmode_manual'],
    [{ x: 10, y: 41 }, null],
  ];
  for (const [position, cmd] of zones) {
    before = page.sent.length;
    await page.click('#img_automanual', { position });
    if (cmd) {
      await waitStatus(page, cmd === 'setmode_auto' ? '设置自动模式失败！' : '设置手动模式失败！');
      assert.deepEqual(sentSince(before), [`{"cmd":"${cmd}","slave_id":1,"protocol":"RK-PLC-485"}`]);
    } else {
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(sentSince(before), [], `click at ${position.x},${position.y}`);
    }
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  }
  assert.equal(await src(page, 'img_automanual'), 'img/148.png');
});

test('host notices come up as alerts: a short settings file', async () => {
  writeFileSync(join(env.workdir, 'config'), Buffer.from([2, 0, 0, 0, 0, 0, 0, 0, 0, 0]));
  page.alerts.length = 0;
  await page.reload();
  await waitStatus(page, 'read_menu ok！');
  assert.deepEqual(page.alerts, ['fread error']);
  // Only the first bytes were there; the rest reads as zeros.
  assert.equal(await val('protocol_sel'), '2');
  assert.deepEqual(await options('devid_sel'), []);
});
