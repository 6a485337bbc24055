// The whole way from the broker to the screen: bench/site_publisher.py plays
// 500 cabinets (100 stations of 5, each changing once a second) on Debian's
// mosquitto on loopback, `tarnplc --site` follows them and its page shows
// them in chromium. Prints the time from a change's publishing to its value
// on the page (median, p99), the site process's CPU and resident memory, and
// the page's main-thread time and heap. Asserts nothing.
//
//   TARNPLC_BUILD=build node bench/site_screen_bench.mjs [SECONDS]
import { readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Proc, findBinary, openBrowser, tempDir } from '../tests/page/harness.mjs';
import { pageMetrics, quantile, watchTemperatures } from './site_lamps.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SECONDS = Number(process.argv[2] || 30);
const CABINETS = 500;

const procStat = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, at 100 ticks a second
};
const procStatus = (pid, name) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(
  new RegExp(`${name}:\\s+(\\d+)`))[1]) / 1024;

const dir = tempDir('tarnplc-site-screen-');
const started = [];
try {
  const publisher = new Proc('site_publisher.py', '/usr/bin/python3', [join(here, 'site_publisher.py')]);
  started.push(publisher);
  const port = (await publisher.waitLine(/^ready \d+$/, 30000)).split(' ')[1];
  const site = new Proc('tarnplc --site', findBinary('tarnplc'),
                        ['--site', '--no-browser', '--loopback-only', '--workdir', dir,
                         '--mqtt', `mqtt://127.0.0.1:${port}`, '--listen', '127.0.0.1:0']);
  started.push(site);
  const url = (await site.waitLine(/^open /)).slice('open '.length).trim();
  const browser = await openBrowser();
  started.push({ stop: () => browser.close() });
  const { page } = browser;
  await page.goto(url);
  await page.waitForFunction((n) => document.querySelectorAll('.lamp').length === n, CABINETS, { timeout: 60000 });
  await watchTemperatures(page);
  const metrics = await pageMetrics(page);

  publisher.child.stdin.write('go\n');
  await new Promise((r) => setTimeout(r, 3000));  // settled
  await page.evaluate(() => { window.seen = []; });
  const pid = site.child.pid;
  const cpuBefore = procStat(pid);
  const before = await metrics();
  const start = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const wall = (Date.now() - start) / 1000;
  const cpu = (100 * (procStat(pid) - cpuBefore)) / wall;
  const after = await metrics();
  const seen = await page.evaluate(() => window.seen);
  const rss = procStatus(pid, 'VmRSS');
  const peak = procStatus(pid, 'VmHWM');

  const published = new Map();  // "key temperature" -> wall ms
  for (const line of publisher.lines) {
    const [key, temperature, at] = line.split(' ');
    if (at) published.set(`${key} ${temperature}`, Number(at));
  }
  // A value's first showing (a text replaced is seen as more than one mutation).
  const shown = new Map();
  for (const [key, text, at] of seen) {
    const value = `${key} ${parseFloat(text).toFixed(1)}`;
    if (!shown.has(value)) shown.set(value, at);
  }
  const delays = [...shown].map(([value, at]) => at - published.get(value)).filter((d) => d >= 0)
    .sort((a, b) => a - b);
  const at = (q) => quantile(delays, q);
  const share = (name) => (100 * (after[name] - before[name]) / wall).toFixed(1);
  console.log(`broker -> site -> page, ${CABINETS} cabinets changing once a second, ${wall.toFixed(0)} s`);
  console.log(`  changes on screen: ${(delays.length / wall).toFixed(0)}/s, from publishing: ` +
              `median ${at(0.5)} ms, p99 ${at(0.99)} ms, max ${delays[delays.length - 1]} ms`);
  console.log(`  site process: CPU ${cpu.toFixed(1)} % of a core, RSS ${rss.toFixed(1)} MiB (peak ${peak.toFixed(1)} MiB)`);
  console.log(`  page: main thread busy ${share('TaskDuration')} % (script ${share('ScriptDuration')} %), ` +
              `JS heap ${(after.JSHeapUsedSize / 1048576).toFixed(1)} MB`);
} finally {
  for (const item of started.reverse()) await item.stop();
  rmSync(dir, { recursive: true, force: true });
}
