// The page against the real program and the PLC simulator over Modbus TCP on
// loopback, for both PLC families: connecting, the live status, the alarms and
// their sounds, every switch and the three forms.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cmdNames, commands, connectTcp, setup, shot, src, text, until, waitStatus } from './harness.mjs';

const FAMILIES = [
  { family: 'rk', value: '2', protocol: 'RK-PLC-网口' },
  { family: 'siemes', value: '4', protocol: 'SIEMES-PLC-网口' },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const { family, value, protocol } of FAMILIES) {
  describe(`${family} over TCP`, () => {
    let env;
    let page;

    // Waits for a poll that was sent after this moment and answered.
    const nextPoll = async () => {
      const count = cmdNames(page).filter((c) => c === 'get_data').length;
      await until(() => cmdNames(page).filter((c) => c === 'get_data').length >= count + 2,
                  { what: 'two more polls' });
    };
    const sound = () => page.evaluate(() => {
      const audio = document.getElementById('bgwave');
      return { src: audio.getAttribute('src'), paused: audio.paused, loop: audio.loop, time: audio.currentTime };
    });

    before(async () => {
      env = await setup({ family });
      page = env.page;
      await page.goto(env.host.url);
      await waitStatus(page, 'read_menu ok！');
    });

    after(async () => {
      await env?.stop();
    });

    test('connect: settings stored, timers and set-points read, then the poll runs', async () => {
      await connectTcp(page, value);
      await waitStatus(page, '读取温度参数成功!');
      const names = cmdNames(page);
      assert.deepEqual(names.slice(0, 5), ['read_menu', 'write_menu', 'tcp_connect', 'tmr_read', 'temp_read']);
      assert.deepEqual(commands(page)[2], { cmd: 'tcp_connect', protocol, ip: '127.0.0.1' });
      for (const id of ['com_op', 'protocol_sel', 'com_sel', 'devqty_sel', 'com_find']) {
        assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
      }
      assert.equal(await page.locator('#devid_sel').isDisabled(), false);
      assert.equal(await page.locator('#btn_tcp_connect').isDisabled(), false);

      await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating' });
      assert.equal(page.sent.at(-1), `{"cmd":"get_data","protocol":"${protocol}","slave_id":1}`);
      for (let n = 1; n <= 8; n++) {
        assert.match(await src(page, `img_y${n}`), /^img\/14[01]\.png$/, `output ${n}`);
      }
      for (const id of ['volt_u', 'curr_v', 'power', 'temp', 'humi']) {
        assert.match(await text(page, id), /^\d+$/, id);
      }
      assert.match(await text(page, 'year'), /^20\d\d$/);
      // The PLC clock ticks.
      const second = await text(page, 'sec');
      await until(async () => (await text(page, 'sec')) !== second, { what: 'clock ticking' });
      assert.deepEqual(page.errors, []);
    });

    test('outputs switched from the page light their lamps', async () => {
      // Manual mode, so the PLC's automatic control leaves the outputs alone.
      await page.click('#img_automanual', { position: { x: 100, y: 10 } });
      await waitStatus(page, '设置手动模式成功！');
      await until(async () => (await src(page, 'img_automanual')) === 'img/147.png', { what: 'manual picture' });

      await page.click('#on3');
      await waitStatus(page, '{"op":"coil_write","res":0}');
      await until(async () => (await src(page, 'img_y3')) === 'img/141.png', { what: 'output 3 on' });
      await shot(page, `${family}-tcp-connected`);
      await page.click('#off3');
      await waitStatus(page, '{"op":"coil_write","res":0}');
      await until(async () => (await src(page, 'img_y3')) === 'img/140.png', { what: 'output 3 off' });
      const sent = commands(page).filter((c) => c.cmd === 'coil_write');
      assert.deepEqual(sent.at(-1), { cmd: 'coil_write', protocol, coil_num: 2, coil_val: 0, slave_id: 1 });
    });

    test('smoke and over-temperature: lamps and the right sound, looping, stopping when clear', async () => {
      env.sim.control('smoke on');
      await until(async () => (await src(page, 'img_smoke')) === 'img/142.png', { what: 'smoke lamp' });
      let s = await sound();
      assert.equal(s.src, 'snd/153.wav');
      assert.equal(s.loop, true);
      await until(async () => { s = await sound(); return !s.paused && s.time > 0; }, { what: 'smoke sound playing' });
      // It loops past the end of the 3.6 s sound.
      await sleep(4000);
      s = await sound();
      assert.equal(s.paused, false);
      assert.equal(s.src, 'snd/153.wav');

      // Smoke wins over over-temperature.
      env.sim.control('hightemp on');
      await until(async () => (await src(page, 'img_hightemp_alarm')) === 'img/142.png', { what: 'hightemp lamp' });
      await nextPoll();
      assert.equal((await sound()).src, 'snd/153.wav');
      await shot(page, `${family}-tcp-alarms`);

      env.sim.control('smoke off');
      await until(async () => (await sound()).src === 'snd/154.wav', { what: 'over-temperature sound' });
      assert.equal(await src(page, 'img_smoke'), 'img/136.png');
      await until(async () => { s = await sound(); return !s.paused && s.time > 0; }, { what: 'hightemp sound playing' });

      env.sim.control('hightemp off');
      await until(async () => (await src(page, 'img_hightemp_alarm')) === 'img/136.png', { what: 'hightemp lamp off' });
      s = await sound();
      assert.equal(s.src, null);
      assert.equal(s.paused, true);
      assert.equal(await page.locator('.sound-hint').isVisible(), false);
    });

    test('emergency stop on mouse-down switches the loads off', async () => {
      await page.click('#on2');
      await until(async () => (await src(page, 'img_y2')) === 'img/141.png', { what: 'output 2 on' });

      const box = await page.locator('#estop').boundingBox();
      const before = page.sent.length;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await waitStatus(page, '紧急停止成功！');
      assert.equal(await src(page, 'estop'), 'img/152.png');
      assert.ok(page.sent.slice(before).includes(`{"cmd":"estop","slave_id":1,"protocol":"${protocol}"}`));
      await page.mouse.up();
      assert.equal(await src(page, 'estop'), 'img/143.png');
      await until(async () => (await src(page, 'img_y2')) === 'img/140.png', { what: 'output 2 off after stop' });
      assert.equal(cmdNames(page).filter((c) => c === 'estop').length, 1);
    });

    test('auto/manual zones, timer enable and weekday steps', async () => {
      await page.click('#img_automanual', { position: { x: 10, y: 10 } });
      await waitStatus(page, '设置自动模式成功！');
      await until(async () => (await src(page, 'img_automanual')) === 'img/148.png', { what: 'automatic picture' });
      await page.click('#img_automanual', { position: { x: 100, y: 10 } });
      await waitStatus(page, '设置手动模式成功！');
      await until(async () => (await src(page, 'img_automanual')) === 'img/147.png', { what: 'manual picture' });

      await page.click('#btn_tmrdis');
      await waitStatus(page, '关闭定时器成功！');
      await until(async () => !(await page.locator('#tmr_en').isChecked()), { what: 'timer disabled' });
      await page.click('#btn_tmren');
      await waitStatus(page, '启用定时器成功！');
      await until(() => page.locator('#tmr_en').isChecked(), { what: 'timer enabled' });

      await page.click('#autostart');
      await waitStatus(page, '一键启动成功！');
      await page.click('#autostop');
      await waitStatus(page, '一键停止成功！');

      await page.click('#tmr_wday_up');
      await waitStatus(page, 'TMR_WDAY_UP ok！');
      const up = Number(await text(page, 'tmr_wday'));
      assert.ok(Number.isInteger(up), `weekday ${up}`);
      await page.click('#tmr_wday_down');
      await waitStatus(page, 'tmr_wday_down ok！');
      const down = Number(await text(page, 'tmr_wday'));
      assert.notEqual(down, up);
      await page.click('#tmr_wday_up');
      await waitStatus(page, 'TMR_WDAY_UP ok！');
      assert.equal(Number(await text(page, 'tmr_wday')), up);
    });

    test('timer schedule round trip', async () => {
      const values = {};
      for (let row = 1; row <= 8; row++) {
        values[`t${row}_onhour`] = String((row * 3) % 24);
        values[`t${row}_onmin`] = String((row * 7) % 60);
        values[`t${row}_offhour`] = String((row * 5 + 1) % 24);
        values[`t${row}_offmin`] = String((row * 11) % 60);
      }
      for (const [id, v] of Object.entries(values)) await page.fill(`#${id}`, v);
      const enabled = [2, 3, 7];
      for (let row = 1; row <= 8; row++) await page.locator(`#t${row}_en`).setChecked(enabled.includes(row));

      await page.click('#btn_tmr_write');
      await until(async () => /"op":"tmr_write"/.test(await text(page, 'status')), { timeout: 15000, what: 'tmr_write reply' });
      const reply = JSON.parse(await text(page, 'status'));
      assert.equal(reply.res, 0, JSON.stringify(reply));
      const sent = commands(page).filter((c) => c.cmd === 'tmr_write').at(-1);
      const keys = Object.keys(sent);
      assert.deepEqual(keys.slice(0, 7), ['cmd', 'protocol', 'slave_id', 't1_onhour', 't1_onmin', 't1_offhour', 't1_offmin']);
      assert.deepEqual(keys.slice(-8), ['t1_en', 't2_en', 't3_en', 't4_en', 't5_en', 't6_en', 't7_en', 't8_en']);
      assert.equal(sent.t2_en, 65280);
      assert.equal(sent.t1_en, 0);

      // Clear the form by hand, then read the schedule back from the PLC.
      for (const id of Object.keys(values)) await page.fill(`#${id}`, '');
      for (let row = 1; row <= 8; row++) await page.locator(`#t${row}_en`).setChecked(false);
      await page.click('#btn_tmr_read');
      await waitStatus(page, '读取定时器成功!', 15000);
      for (const [id, v] of Object.entries(values)) {
        assert.equal(await page.locator(`#${id}`).inputValue(), v, id);
      }
      for (let row = 1; row <= 8; row++) {
        assert.equal(await page.locator(`#t${row}_en`).isChecked(), enabled.includes(row), `t${row}_en`);
      }
      assert.match(await text(page, 'tmr_wday'), /^\d+$/);

      await page.fill('#t5_offmin', '');
      await page.click('#btn_tmr_write');
      await waitStatus(page, 'JS json error!');
    });

    test('temperature set-points round trip', async () => {
      await page.fill('#temp_acon', '29');
      await page.fill('#temp_acoff', '23');
      await page.fill('#temp_stop', '46');
      await page.click('#btn_temp_write');
      await waitStatus(page, '{"op":"temp_write","res":0}');
      assert.deepEqual(commands(page).filter((c) => c.cmd === 'temp_write').at(-1),
                       { cmd: 'temp_write', protocol, slave_id: 1, temp_acon: 29, temp_acoff: 23, temp_stop: 46 });
      for (const id of ['temp_acon', 'temp_acoff', 'temp_stop']) await page.fill(`#${id}`, '');
      await page.click('#btn_temp_read');
      await waitStatus(page, '读取温度参数成功!');
      assert.deepEqual([await page.locator('#temp_acon').inputValue(), await page.locator('#temp_acoff').inputValue(),
                        await page.locator('#temp_stop').inputValue()], ['29', '23', '46']);

      await page.fill('#temp_stop', '');
      const before = page.sent.length;
      await page.click('#btn_temp_write');
      await waitStatus(page, '时间输入不能为空!');
      await sleep(200);
      assert.ok(!cmdNames(page).slice(before).includes('temp_write'));
    });

    test('clock set shows in the live clock', async () => {
      const fields = { year_set: '2031', month_set: '7', mday_set: '15', hour_set: '10', min_set: '20', sec_set: '30' };
      for (const [id, v] of Object.entries(fields)) await page.fill(`#${id}`, v);
      await page.click('#btn_plcrtc_set');
      await waitStatus(page, '{"op":"rtc_set","res":0}');
      assert.deepEqual(commands(page).filter((c) => c.cmd === 'rtc_set').at(-1),
                       { cmd: 'rtc_set', protocol, slave_id: 1, year_set: 2031, month_set: 7, mday_set: 15,
                         hour_set: 10, min_set: 20, sec_set: 30 });
      await until(async () => (await text(page, 'year')) === '2031', { what: 'clock year 2031' });
      assert.equal(await text(page, 'month'), '7');
      assert.equal(await text(page, 'mday'), '15');
      assert.equal(await text(page, 'hour'), '10');
      assert.match(await text(page, 'min'), /^2[01]$/);

      await page.fill('#mday_set', '');
      await page.click('#btn_plcrtc_set');
      await waitStatus(page, '时间输入不能为空!');
    });

    test('disconnect ends the poll and frees the controls', async () => {
      await page.click('#btn_tcp_connect');
      await waitStatus(page, '断开成功!');
      assert.equal(await text(page, 'btn_tcp_connect'), '网口连接');
      for (const id of ['com_op', 'protocol_sel', 'com_sel', 'devqty_sel', 'com_find']) {
        assert.equal(await page.locator(`#${id}`).isDisabled(), false, id);
      }
      const count = page.sent.length;
      await sleep(2500);
      assert.equal(page.sent.length, count);
      assert.deepEqual(page.errors, []);
    });
  });
}
