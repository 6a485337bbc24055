// Regenerates the page's pictures and sounds in ../www from the sources here:
// the SVG drawings (rendered by chromium at their own size, transparent
// background), the alarm synthesis and the favicon. The generated files are
// committed, so building the program needs none of this.
// Usage: node src/page/art/build.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const www = join(here, '..', 'www');

// Picture numbers are the page's names for the states (img/141.png and so on).
const pictures = [
  ['lamp-off.svg', '136'],
  ['network.svg', '138'],
  ['black-square.svg', '139'],
  ['lamp-off.svg', '140'],
  ['lamp-green.svg', '141'],
  ['lamp-red.svg', '142'],
  ['estop-red.svg', '143'],
  ['switch-manual.svg', '147'],
  ['switch-auto.svg', '148'],
  ['lamp-unknown.svg', '151'],
  ['estop-green-pressed.svg', '152'],
  // Not one of the numbered pictures: the communication indicator while the
  // program itself cannot be reached.
  ['network-unknown.svg', 'comm-unknown'],
];

function svgSize(svg) {
  const w = /<svg[^>]*\bwidth="(\d+)"/.exec(svg);
  const h = /<svg[^>]*\bheight="(\d+)"/.exec(svg);
  return [Number(w[1]), Number(h[1])];
}

async function render(page, svg, width, height) {
  await page.setViewportSize({ width, height });
  const sized = svg.replace(/(<svg[^>]*?)\bwidth="\d+"\s+height="\d+"/,
                            `$1width="${width}" height="${height}"`);
  await page.setContent(
    `<!DOCTYPE html><html><body style="margin:0;background:transparent">${sized}</body></html>`);
  await page.evaluate(() => document.fonts.ready);
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } });
}

// An ICO file may hold a PNG image directly.
function ico(png, size) {
  const head = Buffer.alloc(22);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(1, 4);
  head.writeUInt8(size, 6);
  head.writeUInt8(size, 7);
  head.writeUInt8(0, 8);
  head.writeUInt8(0, 9);
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(32, 12);
  head.writeUInt32LE(png.length, 14);
  head.writeUInt32LE(22, 18);
  return Buffer.concat([head, png]);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-first-run',
         '--disable-quic', '--font-render-hinting=none'],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  for (const [source, number] of pictures) {
    const svg = readFileSync(join(here, source), 'utf8');
    const [w, h] = svgSize(svg);
    writeFileSync(join(www, 'img', `${number}.png`), await render(page, svg, w, h));
    console.log(`img/${number}.png  ${w}x${h}  from ${source}`);
  }
  const lamp = readFileSync(join(here, 'lamp-green.svg'), 'utf8');
  writeFileSync(join(www, 'favicon.ico'), ico(await render(page, lamp, 32, 32), 32));
  console.log('favicon.ico  32x32  from lamp-green.svg');
} finally {
  await browser.close();
}

execFileSync(process.execPath, [join(here, 'alarms.mjs'), join(www, 'snd')], { stdio: 'inherit' });
console.log('snd/153.wav snd/154.wav  from alarms.mjs');
