// node bench/history_draw.mjs URL: opens the history page of a running
// tarnplc (URL is its "open" address) in chromium and prints how long the
// 24-hour and the one-year trends take from the click to the drawn frame.
import { chromium } from 'playwright-core';

const url = process.argv[2];
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  await page.goto(url);
  await page.goto(new URL('/history', url).href);
  await page.waitForFunction(() => +document.getElementById('charts').dataset.loaded > 0);
  for (const label of ['24小时', '1年']) {
    const times = [];
    let points = 0;
    for (let round = 0; round < 5; round++) {
      times.push(await page.evaluate((text) => new Promise((done) => {
        const charts = document.getElementById('charts');
        const before = +charts.dataset.loaded;
        const button = [...document.querySelectorAll('.ranges button')].find((b) => b.textContent === text);
        const start = performance.now();
        const watch = new MutationObserver(() => {
          if (+charts.dataset.loaded <= before) return;
          watch.disconnect();
          // The frame that shows the new data.
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
        });
        watch.observe(charts, { attributes: true });
        button.click();
      }), label));
      points = +(await page.locator('#charts').getAttribute('data-points'));
    }
    times.sort((a, b) => a - b);
    const source = await page.locator('#shown').textContent();
    console.log(`history page, ${label}: ${times[2].toFixed(0)} ms median from click to drawn frame, ` +
                `${points} points per series (${source.includes('汇总') ? 'from the hour rows' : 'from the polls'}); ` +
                `target < ${label === '1年' ? 500 : 300} ms`);
  }
} finally {
  await browser.close();
}
