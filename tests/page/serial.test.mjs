// The page over RS-485: the simulator's serial end is a pseudo-terminal that
// the program is given as an extra port; the page finds it, opens it, polls
// through it and closes it, for both PLC families.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cmdNames, commands, setup, src, text, until, waitStatus } from './harness.mjs';

const FAMILIES = [
  { family: 'rk', value: '1', protocol: 'RK-PLC-485' },
  { family: 'siemes', value: '3', protocol: 'SIEMES-PLC-485' },
];

for (const { family, value, protocol } of FAMILIES) {
  describe(`${family} over RS-485`, () => {
    let env;
    let page;

    before(async () => {
      env = await setup({ family, pty: true });
      page = env.page;
      await page.goto(env.host.url);
      await waitStatus(page, 'read_menu ok！');
    });

    after(async () => {
      await env?.stop();
    });

    test('port search lists the serial link', async () => {
      await page.click('#com_find');
      await until(async () => /^找到\d+个串口$/.test(await text(page, 'status')), { what: 'port search' });
      const names = await page.locator('#com_sel option').allTextContents();
      assert.equal(await text(page, 'status'), `找到${names.length}个串口`);
      assert.ok(names.includes(env.link), `${env.link} in ${JSON.stringify(names)}`);
      assert.equal(cmdNames(page).at(-1), 'com_find');
    });

    test('open, poll, switch an output', async () => {
      await page.selectOption('#protocol_sel', value);
      await page.selectOption('#com_sel', env.link);
      await page.click('#com_op');
      await until(async () => (await text(page, 'com_op')) === '串口关闭', { what: 'serial link open' });
      await waitStatus(page, '读取温度参数成功!');

      const sent = commands(page);
      const open = sent.findIndex((c) => c.cmd === 'com_open');
      // The serial link is always opened as RK-PLC-485, whichever family is chosen.
      assert.deepEqual(sent[open], { cmd: 'com_open', protocol: 'RK-PLC-485', com_port: env.link, dev_qty: 1 });
      assert.equal(sent[open - 1].cmd, 'write_menu');
      assert.deepEqual(sent.slice(open + 1, open + 3).map((c) => c.cmd), ['tmr_read', 'temp_read']);
      for (const id of ['protocol_sel', 'com_sel', 'devqty_sel', 'com_find', 'btn_tcp_connect']) {
        assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
      }
      assert.equal(await page.locator('#com_op').isDisabled(), false);

      await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating', timeout: 15000 });
      assert.ok(page.sent.includes(`{"cmd":"get_data","protocol":"${protocol}","slave_id":1}`));
      assert.match(await text(page, 'year'), /^20\d\d$/);

      await page.click('#img_automanual', { position: { x: 100, y: 10 } });
      await waitStatus(page, '设置手动模式成功！');
      await page.click('#on6');
      await waitStatus(page, '{"op":"coil_write","res":0}');
      await until(async () => (await src(page, 'img_y6')) === 'img/141.png', { what: 'output 6 on' });
      await page.click('#off6');
      await waitStatus(page, '{"op":"coil_write","res":0}');
      await until(async () => (await src(page, 'img_y6')) === 'img/140.png', { what: 'output 6 off' });
    });

    test('a silent slave: unknown lamps and values, the clock kept as last shown', async () => {
      env.sim.control('silent on');
      try {
        await until(async () => (await src(page, 'img_y1')) === 'img/151.png', { what: 'unknown lamps', timeout: 20000 });
        const clock = await Promise.all(['year', 'month', 'mday', 'hour', 'min', 'sec'].map((id) => text(page, id)));
        for (let n = 1; n <= 8; n++) assert.equal(await src(page, `img_y${n}`), 'img/151.png', `output ${n}`);
        assert.equal(await src(page, 'img_comm'), 'img/139.png');
        assert.equal(await text(page, 'temp'), '?');
        assert.equal(await text(page, 'power'), '?');
        assert.match(clock[0], /^20\d\d$/);
        // Another failed poll leaves the clock exactly as it was.
        const polls = cmdNames(page).length;
        await until(() => cmdNames(page).length >= polls + 2, { what: 'two more polls', timeout: 20000 });
        assert.deepEqual(await Promise.all(['year', 'month', 'mday', 'hour', 'min', 'sec'].map((id) => text(page, id))),
                         clock);
      } finally {
        env.sim.control('silent off');
      }
      await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating again', timeout: 20000 });
    });

    test('close', async () => {
      await page.click('#com_op');
      await until(async () => (await text(page, 'com_op')) === '串口连接', { what: 'serial link closed' });
      assert.deepEqual(commands(page).filter((c) => c.cmd === 'com_close').at(-1),
                       { cmd: 'com_close', protocol: 'RK-PLC-485', com_port: env.link, dev_qty: 1 });
      for (const id of ['protocol_sel', 'com_sel', 'devqty_sel', 'com_find', 'btn_tcp_connect']) {
        assert.equal(await page.locator(`#${id}`).isDisabled(), false, id);
      }
      assert.deepEqual(page.errors, []);
    });
  });
}
