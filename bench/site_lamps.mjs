// What the site page benchmarks share: each lamp's temperature watched as
// the page shows it, chromium's own figures of the page, and a quantile.

// From now on, window.seen gathers [lamp key, temperature text, wall clock
// ms] for every change of a lamp's temperature.
export async function watchTemperatures(page) {
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver((changes) => {
      const now = Date.now();
      for (const change of changes) {
        const span = change.target.nodeType === 1 ? change.target : change.target.parentElement;
        if (span && span.className === 'temperature') window.seen.push([span.closest('.lamp').dataset.key, span.textContent, now]);
      }
    }).observe(document.querySelector('.stations'), { subtree: true, childList: true, characterData: true });
  });
}

// A function giving chromium's performance metrics of `page` by name.
export async function pageMetrics(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .map((m) => [m.name, m.value]));
}

// The value at `q` (0 to 1) of `sorted`, ascending.
export const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
