// The site page in chromium following 500 cabinets (100 stations of 5), each
// changing once a second, its board faked as in the page tests
// (tests/page/fake_board.mjs) and served through a station: the page's
// main-thread time per second of run (chromium's TaskDuration and
// ScriptDuration), its JavaScript heap, and the time from a change on the
// board to its lamp on the page (which includes the page's 500 ms between
// reads). Prints, asserts nothing.
//
//   TARNPLC_BUILD=build node bench/site_page_bench.mjs [SECONDS]
import { FakeBoard, state } from '../tests/page/fake_board.mjs';
import { setup } from '../tests/page/harness.mjs';
import { pageMetrics, quantile, watchTemperatures } from './site_lamps.mjs';

const SECONDS = Number(process.argv[2] || 20);
const STATIONS = 100;
const CABINETS = 5;
const TICK_MS = 100;

const env = await setup({ sim: false });
try {
  const { page } = env;
  await page.goto(env.host.url);
  const origin = new URL(page.url()).origin;
  const board = new FakeBoard();
  const names = [];
  for (let s = 0; s < STATIONS; s++) {
    const name = `st${String(s).padStart(3, '0')}`;
    names.push(name);
    board.station(name);
    for (let c = 1; c <= CABINETS; c++) board.cabinet(name, 'serial', c, { lamp: 'normal', state: state(20, 40) });
  }
  await page.route('**/site/board?*', (route) => route.fulfill({
    json: board.answer(Number(new URL(route.request().url()).searchParams.get('since'))),
  }));
  await page.goto(`${origin}/site/index.html`);
  await page.waitForFunction((n) => document.querySelectorAll('.lamp').length === n, STATIONS * CABINETS);
  await watchTemperatures(page);

  // One change per cabinet per second, spread over the second.
  const changed = new Map();  // "key temperature" -> when
  let next = 0;
  let value = 0;
  const perTick = (STATIONS * CABINETS * TICK_MS) / 1000;
  const changer = setInterval(() => {
    for (let n = 0; n < perTick; n++, next = (next + 1) % (STATIONS * CABINETS)) {
      const name = names[Math.floor(next / CABINETS)];
      const cabinet = (next % CABINETS) + 1;
      const temperature = 20 + (++value % 100000) / 1000;
      board.cabinet(name, 'serial', cabinet, { state: state(temperature, 40) });
      changed.set(`${name}/serial/${cabinet} ${temperature}℃`, Date.now());
    }
  }, TICK_MS);

  const metrics = await pageMetrics(page);
  await new Promise((r) => setTimeout(r, 3000));  // settled
  await page.evaluate(() => { window.seen = []; });
  const before = await metrics();
  const start = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const after = await metrics();
  const wall = (Date.now() - start) / 1000;
  clearInterval(changer);
  const seen = await page.evaluate(() => window.seen);

  const delays = seen.map(([key, text, at]) => at - changed.get(`${key} ${text}`)).filter((d) => d >= 0)
    .sort((a, b) => a - b);
  const at = (q) => quantile(delays, q);
  const share = (name) => (100 * (after[name] - before[name]) / wall).toFixed(1);
  console.log(`site page, ${STATIONS * CABINETS} cabinets, ${(perTick * 1000) / TICK_MS} changes/s, ${wall.toFixed(0)} s`);
  console.log(`  lamps redrawn: ${(seen.length / wall).toFixed(0)}/s`);
  console.log(`  main thread busy: ${share('TaskDuration')} % (script ${share('ScriptDuration')} %, ` +
              `layout ${share('LayoutDuration')} %, style ${share('RecalcStyleDuration')} %)`);
  console.log(`  JS heap: ${(after.JSHeapUsedSize / 1048576).toFixed(1)} MB, DOM nodes ${after.Nodes}`);
  console.log(`  change on the board to its lamp: median ${at(0.5)} ms, p99 ${at(0.99)} ms`);
} finally {
  await env.stop();
}
