// The program ended while its page polls the PLC, then started again with a
// new key on the same address: the page says that the program is out of
// reach and shows nothing as known, then that it must be opened again from
// the program; opened again, it works.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { connectTcp, setup, src, startHost, until, waitStatus } from './harness.mjs';

let env;
let page;
let again = null;

before(async () => {
  env = await setup({ family: 'rk' });
  page = env.page;
  await page.goto(env.host.url);
  await waitStatus(page, 'read_menu ok！');
  await connectTcp(page, '2');
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating' });
});

after(async () => {
  await again?.stop();
  await env?.stop();
});

const banner = async () => (await page.locator('.unreachable').isVisible()
  ? page.locator('.unreachable').textContent() : null);
const LAMPS = ['img_y1', 'img_y2', 'img_y3', 'img_y4', 'img_y5', 'img_y6', 'img_y7', 'img_y8',
               'img_smoke', 'img_hightemp_alarm'];

test('program stopped: the banner within 3 seconds, every lamp unknown', async () => {
  assert.equal(await banner(), null);
  await env.host.stop();
  await until(banner, { what: 'banner', timeout: 3000, interval: 50 });
  assert.match(await banner(), /连接不到控制程序/);
  for (const id of LAMPS) assert.equal(await src(page, id), 'img/151.png', id);
  assert.equal(await src(page, 'img_comm'), 'img/comm-unknown.png');
  // No reply came, so no reply's message either.
  assert.notEqual(await page.locator('#status').textContent(), '数据错误！');
});

test('program started again with a new key: open the page again from it', async () => {
  const { port } = new URL(env.host.url);
  again = await startHost({ modbusPort: env.modbusPort, workdir: env.workdir, listen: `127.0.0.1:${port}` });
  await until(async () => /重新打开/.test(await banner()), { what: 'banner after the refusal' });
  for (const id of LAMPS) assert.equal(await src(page, id), 'img/151.png', id);

  await page.goto(again.url);
  await waitStatus(page, 'read_menu ok！');
  assert.equal(await banner(), null);
  assert.deepEqual(page.errors, []);
});
