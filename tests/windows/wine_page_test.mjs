// The operator page served by tarnplc.exe under Wine, driven from Linux by
// chromium over loopback: a COM port numbered from 10 on, which the program
// names in the device-namespace form (\\.\COM10), is found, opened from the
// page and polled through. The port is the Linux simulator's pseudo-terminal,
// linked as com10 into the Wine prefix.
//
// Run by run_wine_tests.sh, which makes the Wine prefix (WINEPREFIX) and stops
// its wineserver; TARNPLC_BUILD names the Linux build (for the simulator) and
// WINDOWS_OUT the folder of tarnplc.exe. Everything started here stops here.
//   node --test tests/windows/wine_page_test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { freePort, openBrowser, src, startHost, startSimulator, tempDir, text, until, waitStatus }
  from '../page/harness.mjs';

const PORT = '\\\\.\\COM10';
const started = [];
let page;

after(async () => {
  for (const item of started.reverse()) await item.stop();
});

before(async () => {
  const dir = tempDir('tarnplc-wine-page-');
  started.push({ stop: () => rmSync(dir, { recursive: true, force: true }) });
  const modbusPort = await freePort();
  const sim = await startSimulator({ family: 'rk', port: modbusPort, pty: join(dir, 'plc') });
  started.push(sim);
  const com10 = join(process.env.WINEPREFIX, 'dosdevices', 'com10');
  symlinkSync(join(dir, 'plc'), com10);
  started.push({ stop: () => rmSync(com10, { force: true }) });
  const workdir = join(dir, 'work');
  mkdirSync(workdir);
  const host = await startHost({ modbusPort, workdir,
                                 program: ['wine', resolve(process.env.WINDOWS_OUT, 'tarnplc.exe')] });
  started.push(host);
  const browser = await openBrowser();
  started.push({ stop: () => browser.close() });
  page = browser.page;
  await page.goto(host.url);
  await waitStatus(page, 'read_menu ok！', 30000);
});

test('COM10 is found, opened from the page and polled', async () => {
  await page.click('#com_find');
  await until(async () => /^找到\d+个串口$/.test(await text(page, 'status')), { what: 'port search', timeout: 60000 });
  const names = await page.locator('#com_sel option').allTextContents();
  assert.ok(names.includes(PORT), JSON.stringify(names));

  await page.selectOption('#com_sel', PORT);
  await page.click('#com_op');
  await until(async () => (await text(page, 'com_op')) === '串口关闭', { what: 'serial link open', timeout: 30000 });
  assert.ok(page.sent.includes('{"cmd":"com_open","protocol":"RK-PLC-485","com_port":' + JSON.stringify(PORT) + ',"dev_qty":1}'),
            JSON.stringify(page.sent));
  await until(async () => (await src(page, 'img_comm')) === 'img/138.png', { what: 'a poll answered', timeout: 30000 });
  assert.match(await text(page, 'year'), /^20\d\d$/);

  await page.click('#com_op');
  await until(async () => (await text(page, 'com_op')) === '串口连接', { what: 'serial link closed', timeout: 30000 });
  assert.deepEqual(page.errors, []);
});
