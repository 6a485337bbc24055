// A serial port whose name holds a backslash and a double quote, as Windows
// names its ports from COM10 on (\\.\COM12): the page finds it, stores it,
// opens it, polls through it, closes it and gets it back from the settings,
// sending the name as a JSON string every time.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, src, text, until, waitStatus } from './harness.mjs';

let env;
let page;

before(async () => {
  // The folder of the simulator's link is named /tmp/"\ and six more characters.
  env = await setup({ pty: true, ptyPrefix: '/tmp/"\\' });
  page = env.page;
  await page.goto(env.host.url);
  await waitStatus(page, 'read_menu ok！');
});

after(async () => {
  await env?.stop();
});

test('a port name with a backslash and a quote goes out escaped', async () => {
  const name = JSON.stringify(env.link);
  assert.match(name, /\\"\\\\/);

  await page.click('#com_find');
  await until(async () => /^找到\d+个串口$/.test(await text(page, 'status')), { what: 'port search' });
  assert.ok((await page.locator('#com_sel option').allTextContents()).includes(env.link));

  await page.selectOption('#com_sel', env.link);
  await page.click('#com_op');
  await until(async () => (await text(page, 'com_op')) === '串口关闭', { what: 'serial link open' });
  await waitStatus(page, '读取温度参数成功!');
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating', timeout: 15000 });
  assert.ok(page.sent.includes('{"cmd":"write_menu","protocol_sel":1,"com_sel":' + name +
                               ',"devqty_sel":1,"devid_sel":1,"ip_byte3":192,"ip_byte2":168,"ip_byte1":2,"ip_byte0":201}'),
            JSON.stringify(page.sent));
  assert.ok(page.sent.includes('{"cmd":"com_open","protocol":"RK-PLC-485","com_port":' + name + ',"dev_qty":1}'));

  await page.click('#com_op');
  await until(async () => (await text(page, 'com_op')) === '串口连接', { what: 'serial link closed' });
  assert.equal(page.sent.at(-1), '{"cmd":"com_close","protocol":"RK-PLC-485","com_port":' + name + ',"dev_qty":1}');

  // The stored settings give the name back as it reads.
  await page.reload();
  await waitStatus(page, 'read_menu ok！');
  assert.deepEqual(await page.locator('#com_sel option').allTextContents(), [env.link]);
  assert.deepEqual(page.errors, []);
});
