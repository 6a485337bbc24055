// The program's own window, minimised for longer than chromium's grace period
// before it slows a hidden page's timers: the page still polls about once a
// second, and shows a smoke alarm raised meanwhile within two seconds, with
// its sound.
//
// Needs an X display; ctest runs it under xvfb-run, where no window manager
// runs. Minimising is simulated by doing what a window manager does to
// minimise a window: it marks it _NET_WM_STATE_HIDDEN (xprop), which chromium
// takes for minimised, and unmaps it (xdotool). The test checks that the page
// then reads document.visibilityState "hidden".
//
// Chromium's grace period for a page that has finished loading is one minute
// and no switch shortens it (the "grace_period_seconds" parameter of its
// IntensiveWakeUpThrottling feature covers only pages still loading), so the
// window stays minimised 75 seconds before the polls are counted.
//
// The window is the program's, with the program's switches: `chromium` on the
// program's PATH is a wrapper that adds only a DevTools port on loopback. The
// test reads the page through it with plain evaluations and network events,
// which change nothing about throttling.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { freePort, startSimulator, startWindowHost, until } from './harness.mjs';

const TITLE = 'TARN-PLC全智能远程控制系统 V20200312';
const HIDDEN_BEFORE_COUNTING_MS = 75000;
const COUNTING_MS = 20000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Node 22 has a WebSocket of its own; older ones use the one playwright-core carries.
const WebSocketClient = globalThis.WebSocket ??
  (await import('playwright-core/lib/utilsBundle')).default.ws;

// The few DevTools calls the test needs, on one page.
class DevTools {
  static async open(port) {
    const target = await until(async () => {
      // Refused until the browser is up.
      const list = await fetch(`http://127.0.0.1:${port}/json/list`).then((r) => r.json()).catch(() => []);
      return list.find((t) => t.type === 'page' && t.url.startsWith('http://127.0.0.1:'));
    }, { what: 'the program\'s page in its window', timeout: 30000 });
    const tools = new DevTools(new WebSocketClient(target.webSocketDebuggerUrl));
    await new Promise((done, fail) => {
      tools.socket.addEventListener('open', done);
      tools.socket.addEventListener('error', fail);
    });
    return tools;
  }

  constructor(socket) {
    this.socket = socket;
    this.next = 1;
    this.pending = new Map();
    this.listeners = new Map();
    socket.addEventListener('message', (event) => {
      const message = JSON.parse(String(event.data));
      if (message.id) {
        const { done, fail } = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) fail(new Error(message.error.message));
        else done(message.result);
      } else {
        this.listeners.get(message.method)?.(message.params);
      }
    });
  }

  send(method, params = {}) {
    const id = this.next++;
    this.socket.send(JSON.stringify({ id, method, params }));
    return new Promise((done, fail) => this.pending.set(id, { done, fail }));
  }

  on(method, listener) {
    this.listeners.set(method, listener);
  }

  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression, returnByValue: true, awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
    return result.value;
  }

  close() {
    this.socket.close();
  }
}

let dir;
let sim;
let host;
let tools;
const polls = [];   // when each "get_data" left the page

before(async () => {
  const modbusPort = await freePort();
  sim = await startSimulator({ family: 'rk', port: modbusPort });
  let devtoolsPort;
  ({ dir, host, devtoolsPort } = await startWindowHost({ prefix: 'tw-', modbusPort }));
  tools = await DevTools.open(devtoolsPort);
  tools.on('Network.requestWillBeSent', ({ request }) => {
    if (request.method === 'POST' && /^\{"cmd":"get_data"/.test(request.postData || '')) polls.push(Date.now());
  });
  await tools.send('Network.enable');
});

after(async () => {
  tools?.close();
  await host?.stop();   // takes its window with it
  await sim?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Null while the page is still on its way in.
const shown = (id) => tools.evaluate(`document.getElementById('${id}')?.textContent ?? null`);
const picture = (id) => tools.evaluate(`document.getElementById('${id}')?.getAttribute('src') ?? null`);

test('minimised past the grace period, the window polls every second and shows a smoke alarm at once', async (t) => {
  await until(async () => (await shown('status').catch(() => null)) === 'read_menu ok！',
              { what: 'settings read' });
  await tools.evaluate(`(() => {
    $('#protocol_sel').val('2');
    $('#ip_byte3').val('127'); $('#ip_byte2').val('0'); $('#ip_byte1').val('0'); $('#ip_byte0').val('1');
    $('#btn_tcp_connect').trigger('click');
  })()`);
  await until(async () => (await picture('img_comm')) === 'img/138.png', { what: 'communicating' });

  const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`])
    .toString().trim().split('\n');
  assert.equal(windows.length, 1, `one window titled ${TITLE}`);
  execFileSync('xprop', ['-id', windows[0], '-f', '_NET_WM_STATE', '32a',
                         '-set', '_NET_WM_STATE', '_NET_WM_STATE_HIDDEN']);
  execFileSync('xdotool', ['windowunmap', windows[0]]);
  await until(async () => (await tools.evaluate('document.visibilityState')) === 'hidden',
              { what: 'the page hidden', timeout: 5000 });

  await sleep(HIDDEN_BEFORE_COUNTING_MS);
  const from = Date.now();
  await sleep(COUNTING_MS);
  const rate = polls.filter((at) => at >= from && at < from + COUNTING_MS).length / (COUNTING_MS / 1000);
  t.diagnostic(`polls per second while minimised: ${rate.toFixed(2)}`);
  assert.ok(rate >= 0.9, `${rate} polls per second while minimised`);

  sim.control('smoke on');
  const raised = Date.now();
  // The program's scan polls once a second and the page asks once a second:
  // up to two periods, with room for a loaded machine; a throttled window
  // would take a minute.
  await until(async () => (await picture('img_smoke')) === 'img/142.png',
              { what: 'the smoke lamp lit', timeout: 3000, interval: 50 });
  t.diagnostic(`smoke lamp lit ${Date.now() - raised} ms after the alarm`);
  await until(() => tools.evaluate(`(() => {
    const audio = document.getElementById('bgwave');
    return audio.getAttribute('src') === 'snd/153.wav' && !audio.paused && audio.currentTime > 0;
  })()`), { what: 'the smoke sound playing', timeout: 3000 });
  assert.equal(await tools.evaluate('document.visibilityState'), 'hidden');
});
