// The alarm bar and the alarm list on a page polling an RK cabinet over
// Modbus TCP: a slow click on "确认" is taken every time although the list is
// read anew twice a second; the bar has a place of its own and covers nothing
// of the top bar; an acknowledgement the program could not store is told,
// not shown as done, and the sound stops all the same.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { connectTcp, setup, shot, until, waitStatus } from './harness.mjs';

let env;
let page;

// The list as [id, state] pairs, top first.
const rows = () => page.locator('.alarm-list tbody tr')
  .evaluateAll((trs) => trs.map((tr) => [tr.dataset.id, tr.dataset.state]));
const sounding = () => page.evaluate(() => {
  const wave = document.getElementById('bgwave');
  return wave.hasAttribute('src') && !wave.paused ? wave.getAttribute('src') : null;
});

async function smokeListed(state) {
  await until(async () => {
    const list = await rows();
    return list.length === 1 && list[0][1] === state && list[0];
  }, { timeout: 5000, interval: 50, what: `smoke ${state}` });
}

async function smokeOver() {
  env.sim.control('smoke off');
  await until(async () => (await rows()).length === 0, { timeout: 5000, interval: 50, what: 'smoke over' });
}

before(async () => {
  env = await setup({ family: 'rk' });
  page = env.page;
  await page.goto(env.host.url);
  await waitStatus(page, 'read_menu ok！');
  // Eight cabinets: the top bar at its widest.
  await page.selectOption('#devqty_sel', '8');
  await connectTcp(page, '2');
});

after(async () => {
  await env?.stop();
});

test('a pressed-and-released click on "确认" is taken every time, twenty times', async () => {
  for (let round = 1; round <= 20; round++) {
    env.sim.control('smoke on');
    await smokeListed('active_unacked');
    const box = await page.locator('.alarm-list tbody tr .ack').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // The list is read at each tick of the second and after each poll:
    // pressed just before the next tick's read, the button is held over it.
    await page.waitForResponse((r) => new URL(r.url()).pathname === '/alarms');
    await page.waitForTimeout(900 + (round % 5) * 20);
    await page.mouse.down();
    await page.waitForTimeout(80);
    await page.mouse.up();
    await smokeListed('active_acked').catch((e) => {
      throw new Error(`round ${round}: the click was lost (${e.message})`);
    });
    await smokeOver();
  }
});

test('the alarm bar covers nothing of the top bar', async () => {
  // A standing alarm: the alarm bar at its widest.
  env.sim.control('smoke on');
  await smokeListed('active_unacked');
  await until(async () => /^\d+ 个报警未确认$/.test(await page.locator('.alarm-count').textContent()),
              { what: 'the count' });
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await shot(page, `alarm-bar-${width}`);
    const found = await page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const shown = (e) => e.checkVisibility({ visibilityProperty: true }) && box(e).width > 0 && box(e).height > 0;
      const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      const name = (e) => e.id || `${e.tagName}:${e.textContent.trim().slice(0, 12)}`;
      const bar = document.querySelector('.alarm-bar');
      const alarmBar = [bar, ...bar.querySelectorAll('*')].filter(shown);
      const topBar = [...document.querySelectorAll('table.bar td, table.bar td *')].filter(shown);
      const problems = [];
      for (const e of topBar) {
        const r = box(e);
        for (const a of alarmBar) {
          if (!apart(r, box(a))) problems.push(`${name(e)} overlaps ${name(a)}`);
        }
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!e.contains(hit)) problems.push(`${name(e)} is covered by ${hit ? name(hit) : 'nothing'}`);
      }
      return { problems, checked: topBar.map(name) };
    });
    assert.deepEqual(found.problems, [], `at ${width}×${height}`);
    for (const id of ['protocol_sel', 'com_op', 'btn_tcp_connect', 'ip_byte0', 'img_comm']) {
      assert.ok(found.checked.includes(id), `${id} checked at ${width}×${height}`);
    }
  }
  await page.setViewportSize({ width: 1400, height: 920 });
  await page.click('#btn_ack_all');
  await smokeOver();
});

test('an acknowledgement that could not be stored is told, not shown as done, and still silences', async () => {
  for (const button of ['.alarm-list tbody tr .ack', '#btn_ack_all']) {
    await page.route('**/alarms/ack', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'history.db 无法写入' }),
    }));
    env.sim.control('smoke on');
    await smokeListed('active_unacked');
    await until(async () => (await sounding()) !== null, { what: 'the alarm sounding' });
    await page.click(button);
    await waitStatus(page, '确认未能保存：history.db 无法写入');
    await until(async () => (await sounding()) === null, { what: 'silenced' });
    await page.waitForTimeout(1500);  // reads of the list in between
    await smokeListed('active_unacked');
    assert.equal(await page.locator('.alarm-list tbody tr .ack').count(), 1, `${button}: still to acknowledge`);

    await page.unroute('**/alarms/ack');
    await page.click(button);
    await smokeListed('active_acked');
    await smokeOver();
  }
});
