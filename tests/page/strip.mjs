// The strip of cabinet lamps: eight RK cabinets on one paced RS-485 line,
// cabinet 1 shown. Alarms in the others light their lamps, sound and are named
// in the message line, a silent cabinet shows as such and comes back, and a
// click on a lamp shows that cabinet.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { commands, setup, shot, src, text, until, waitStatus } from './harness.mjs';

const CABINETS = 8;

describe('cabinet strip', () => {
  let env;
  let page;

  const lamps = () => page.locator('.cabinets .cabinet');
  const lampState = (n) => page.locator(`.cabinets .cabinet[data-cabinet="${n}"]`).getAttribute('data-state');
  // The alarm sound's address while it plays, else null.
  const sounding = () => page.evaluate(() => {
    const wave = document.getElementById('bgwave');
    return wave.hasAttribute('src') && !wave.paused ? wave.getAttribute('src') : null;
  });

  before(async () => {
    env = await setup({ family: 'rk', pty: true, simArgs: ['--slaves', `1-${CABINETS}`, '--paced'] });
    page = env.page;
    await page.goto(env.host.url);
    await waitStatus(page, 'read_menu ok！');
    assert.equal(await page.locator('.cabinets').isVisible(), false, 'no strip without a serial link');

    await page.click('#com_find');
    await until(async () => /^找到\d+个串口$/.test(await text(page, 'status')), { what: 'port search' });
    await page.selectOption('#protocol_sel', '1');
    await page.selectOption('#com_sel', env.link);
    await page.selectOption('#devqty_sel', String(CABINETS));
    await page.click('#com_op');
    await waitStatus(page, '读取温度参数成功!');
  });

  after(async () => {
    await env?.stop();
  });

  test('one lamp for each declared cabinet, the shown one marked', async () => {
    const normal = Array(CABINETS).fill('normal').join();
    let states;
    await until(async () => {
      states = (await lamps().evaluateAll((ls) => ls.map((l) => l.dataset.state))).join();
      return states === normal;
    }, { what: 'eight normal lamps', timeout: 15000 }).catch(async (e) => {
      const watch = await page.evaluate(() => fetch('/watch', { headers: { 'X-Tarnplc-Call': '1' } }).then((r) => r.text()));
      throw new Error(`${e.message}; lamps ${states}; /watch ${watch}`);
    });
    assert.deepEqual(await lamps().allTextContents(), ['1', '2', '3', '4', '5', '6', '7', '8']);
    assert.deepEqual(await page.locator('.cabinets .cabinet.shown').allTextContents(), ['1']);
    assert.equal(await sounding(), null);
  });

  const ALARMS = [
    { cabinet: 2, control: 'smoke', state: 'smoke', sound: 'snd/153.wav', words: '烟雾报警' },
    { cabinet: 6, control: 'hightemp', state: 'hightemp', sound: 'snd/154.wav', words: '超温报警' },
    { cabinet: 8, control: 'smoke', state: 'smoke', sound: 'snd/153.wav', words: '烟雾报警' },
  ];
  for (const { cabinet, control, state, sound, words } of ALARMS) {
    test(`${control} in cabinet ${cabinet}: lamp, sound and message, then quiet again`, async () => {
      const start = Date.now();
      env.sim.control(`${control} on ${cabinet}`);
      try {
        await until(async () => (await lampState(cabinet)) === state && (await sounding()) === sound,
                    { what: `cabinet ${cabinet} ${state} sounding`, timeout: 6000, interval: 50 });
        const took = Date.now() - start;
        assert.ok(took <= 2500, `seen after ${took} ms`);
        assert.equal(await text(page, 'status'), `${cabinet}号柜 ${words}`);
        await shot(page, `strip-${control}-${cabinet}`);
        // The shown cabinet's polls, which have no alarm, do not silence it.
        const heard = [];
        for (const end = Date.now() + 1500; Date.now() < end;) {
          heard.push(await sounding());
          await new Promise((r) => setTimeout(r, 50));
        }
        assert.deepEqual([...new Set(heard)], [sound]);
        assert.equal(await src(page, 'img_smoke'), 'img/136.png');
        assert.equal(await src(page, 'img_hightemp_alarm'), 'img/136.png');
      } finally {
        env.sim.control(`${control} off ${cabinet}`);
      }
      await until(async () => (await lampState(cabinet)) === 'normal' && (await sounding()) === null,
                  { what: `cabinet ${cabinet} quiet`, timeout: 5000 });
      assert.equal(await text(page, 'status'), '');
    });
  }

  test('a silent cabinet shows as not answering and comes back', async () => {
    env.sim.control('silent 5');
    try {
      await until(async () => (await lampState(5)) === 'silent', { what: 'cabinet 5 silent', timeout: 11000 });
    } finally {
      env.sim.control('talk 5');
    }
    // Talk comes right after a failed check here, the worst moment: the
    // watch asks again 10 s after that check, in the first second with line
    // time for it, and the page reads it at its next tick.
    await until(async () => (await lampState(5)) === 'normal', { what: 'cabinet 5 back', timeout: 13000 });
  });

  test('a click on a lamp shows that cabinet', async () => {
    await page.click('.cabinets .cabinet[data-cabinet="3"]');
    assert.equal(await page.locator('#devid_sel').inputValue(), '3');
    assert.deepEqual(await page.locator('.cabinets .cabinet.shown').allTextContents(), ['3']);
    const from = commands(page).length;
    await until(() => commands(page).slice(from).filter((c) => c.cmd === 'get_data').length >= 2,
                { what: 'two polls after the click' });
    for (const poll of commands(page).slice(from).filter((c) => c.cmd === 'get_data')) {
      assert.deepEqual(poll, { cmd: 'get_data', protocol: 'RK-PLC-485', slave_id: 3 });
    }
  });

  test('closing the serial link takes the strip away', async () => {
    await page.click('#com_op');
    await until(async () => (await text(page, 'com_op')) === '串口连接', { what: 'serial link closed' });
    await until(async () => !(await page.locator('.cabinets').isVisible()), { what: 'strip hidden' });
    assert.deepEqual(page.errors, []);
  });
});
