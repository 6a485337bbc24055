// The page in an ordinary browser that refuses sound before the operator has
// touched the page, and the page staying responsive while a slave is silent.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cmdNames, setup, shot, src, until, waitStatus } from './harness.mjs';

let env;
let page;
let cdp;

// Playwright's own evaluations count as user gestures, which would unlock
// sound; until the alarm test is done the page is read and driven only
// through plain DevTools evaluations, which are no gesture.
async function quiet(expression) {
  const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
    expression, returnByValue: true, awaitPromise: true,
  });
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
  return result.value;
}

const sound = () => quiet(`(() => {
  const audio = document.getElementById('bgwave');
  return { src: audio.getAttribute('src'), paused: audio.paused, time: audio.currentTime,
           hint: !document.querySelector('.sound-hint').hidden,
           active: navigator.userActivation.hasBeenActive };
})()`);
const quietText = (id) => quiet(`document.getElementById('${id}').textContent`);

before(async () => {
  env = await setup({ family: 'rk', autoplay: false });
  page = env.page;
  cdp = await page.context().newCDPSession(page);
  await page.goto(env.host.url);
  await until(async () => (await quietText('status')) === 'read_menu ok！', { what: 'settings read' });
  await quiet(`(() => {
    $('#protocol_sel').val('2');
    $('#ip_byte3').val('127'); $('#ip_byte2').val('0'); $('#ip_byte1').val('0'); $('#ip_byte0').val('1');
    $('#btn_tcp_connect').trigger('click');
  })()`);
  await until(async () => (await quietText('btn_tcp_connect')) === '网口断开', { what: 'TCP link' });
});

after(async () => {
  await env?.stop();
});

test('blocked alarm sound is announced and starts at the next click', async () => {
  env.sim.control('smoke on');
  await until(async () => (await sound()).hint, { what: 'blocked-sound hint' });
  let s = await sound();
  assert.equal(s.active, false, 'no gesture yet');
  assert.equal(s.src, 'snd/153.wav');
  assert.equal(s.paused, true);
  assert.equal(await quiet(`getComputedStyle(document.querySelector('.sound-hint')).display`), 'block');
  await shot(page, 'sound-blocked');

  await page.click('#status');
  await until(async () => { s = await sound(); return !s.paused && s.time > 0; }, { what: 'sound after click' });
  assert.equal(s.hint, false);
  env.sim.control('smoke off');
  await until(async () => (await sound()).src === null, { what: 'sound stopped' });
});

test('a silent slave does not freeze the page; a click is sent and answered meanwhile', async () => {
  const polls = () => cmdNames(page).filter((c) => c === 'get_data').length;
  const seen = polls();
  await until(() => polls() > seen, { what: 'a poll' });
  env.sim.control('silent on');
  // The program's scan gives up on the silent slave at its first read: the
  // page's polls go on being answered, and show the link down.
  await until(async () => (await src(page, 'img_comm')) !== 'img/138.png', { what: 'the lamp shows the silence' });
  const started = polls();
  await until(() => polls() >= started + 2, { what: 'polls go on', timeout: 8000 });

  // What the operator does on the page itself shows at once meanwhile.
  const t0 = Date.now();
  await page.click('#t2_en');
  assert.equal(await page.locator('#t2_en').isChecked(), true);
  await page.fill('#min_set', '');
  await page.type('#min_set', 'x4y2');
  assert.equal(await page.locator('#min_set').inputValue(), '42');
  await page.selectOption('#devid_sel', '1');
  assert.ok(Date.now() - t0 < 3000, `page answered in ${Date.now() - t0} ms`);

  // A click goes out and is answered (the slave does not answer it) without
  // waiting behind a poll.
  const during = page.sent.length;
  await page.click('#off4');
  await until(() => page.sent.slice(during).some((t) => JSON.parse(t).cmd === 'coil_write'),
              { what: 'the click sent', timeout: 4000 });
  const click = page.sent.slice(during).find((t) => JSON.parse(t).cmd === 'coil_write');
  assert.deepEqual(JSON.parse(click),
                   { cmd: 'coil_write', protocol: 'RK-PLC-网口', coil_num: 3, coil_val: 0, slave_id: 1 });
  await waitStatus(page, '{"op":"coil_write","res":-8}', 10000);

  env.sim.control('silent off');
  // Polling shows the slave again.
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png',
              { what: 'polls after silence', timeout: 10000 });
  assert.deepEqual(page.errors, []);
});
