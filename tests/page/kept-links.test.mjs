// A page opened while a link is open (opened from another page, or again by
// the program after a restart) shows it as open: the button offers to close
// it, the port or address and the protocol fit, the page polls it and can
// close it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setup, src, text, until, waitStatus } from './harness.mjs';

// A call as another page would make it, before this one loads.
async function callElsewhere(page, command) {
  return page.evaluate(async (body) => {
    const response = await fetch('/call', {
      method: 'POST', credentials: 'same-origin', body,
      headers: { 'X-Tarnplc-Call': '1', 'Content-Type': 'text/plain; charset=utf-8' },
    });
    return (await response.json()).reply;
  }, JSON.stringify(command));
}

// Loads the page again; returns once it has shown the settings and the links
// (a task queued behind theirs has run).
async function reload(page) {
  const links = page.waitForResponse((r) => new URL(r.url()).pathname === '/links');
  await page.reload();
  await waitStatus(page, 'read_menu ok！');
  assert.equal((await links).status(), 200);
  await page.evaluate(() => new Promise((done) => tarnplc.enqueue(() => Promise.resolve(done()))));
}

const LINKS = [
  {
    name: 'serial',
    open: (env) => ({ cmd: 'com_open', protocol: 'RK-PLC-485', com_port: env.link }),
    opened: '{"op":"MODBUS-RTU_start","res":"success"}',
    button: 'com_op', openText: '串口关闭', closedText: '串口连接',
    protocol: '1',
    locked: ['protocol_sel', 'com_sel', 'devqty_sel', 'com_find', 'btn_tcp_connect'],
    where: async (page, env) => assert.equal(await page.locator('#com_sel option:checked').textContent(), env.link),
  },
  {
    name: 'tcp',
    open: () => ({ cmd: 'tcp_connect', protocol: 'RK-PLC-网口', ip: '127.0.0.1' }),
    opened: '{"op":"tcp_connect","res":"success"}',
    button: 'btn_tcp_connect', openText: '网口断开', closedText: '网口连接',
    protocol: '2',
    locked: ['com_op', 'protocol_sel', 'com_sel', 'devqty_sel', 'com_find'],
    where: async (page) => {
      const fields = ['ip_byte3', 'ip_byte2', 'ip_byte1', 'ip_byte0'];
      const address = await Promise.all(fields.map((id) => page.locator(`#${id}`).inputValue()));
      assert.equal(address.join('.'), '127.0.0.1');
    },
  },
];

describe('links open before the page loads', () => {
  let env;
  let page;

  before(async () => {
    env = await setup({ pty: true });
    page = env.page;
    await page.goto(env.host.url);
    await waitStatus(page, 'read_menu ok！');
  });

  after(async () => {
    await env?.stop();
  });

  for (const link of LINKS) {
    test(`${link.name}: shown open, polled, closed from the page`, async () => {
      assert.equal(await callElsewhere(page, link.open(env)), link.opened);
      await reload(page);
      assert.equal(await text(page, link.button), link.openText);
      await link.where(page, env);
      assert.equal(await page.locator('#protocol_sel').inputValue(), link.protocol);
      for (const id of link.locked) assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
      assert.equal(await page.locator(`#${link.button}`).isDisabled(), false);
      await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'communicating', timeout: 15000 });

      await page.click(`#${link.button}`);
      await until(async () => (await text(page, link.button)) === link.closedText, { what: link.closedText });
      await reload(page);
      assert.equal(await text(page, link.button), link.closedText);
      assert.deepEqual(page.errors, []);
    });
  }
});
