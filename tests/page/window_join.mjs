// A second start on the folder of a running program opens a window on that
// program's page: the page is live there (it connects through the running
// program and shows the simulator's values as they change), the key stays
// off every command line, and closing the window ends the second start
// with status 0 while the first runs on and still answers.
//
// Needs an X display; ctest runs it under xvfb-run. `chromium` on the second
// start's PATH is a wrapper that adds only a DevTools port on loopback.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { connectTcp, freePort, startHost, startSimulator, tempDir, text, until, waitStatus } from './harness.mjs';

const started = [];
let sim;
let first;
let second;
let browser;

before(async () => {
  // Short: chromium's socket path under the window's folder must stay within 107 bytes.
  const dir = tempDir('tj-');
  started.push({ stop: () => rmSync(dir, { recursive: true, force: true }) });
  const [bin, profiles, workdir] = ['bin', 'profiles', 'work'].map((name) => join(dir, name));
  for (const d of [bin, profiles, workdir]) mkdirSync(d);
  const modbusPort = await freePort();
  sim = await startSimulator({ family: 'rk', port: modbusPort });
  started.push(sim);
  sim.control('drift off');
  first = await startHost({ modbusPort, workdir });
  started.push(first);

  const devtoolsPort = await freePort();
  writeFileSync(join(bin, 'chromium'), `#!/bin/sh\nexec ${process.env.CHROMIUM || '/usr/bin/chromium'} "$@" ` +
                                       `--remote-debugging-port=${devtoolsPort}\n`);
  chmodSync(join(bin, 'chromium'), 0o755);
  second = await startHost({
    modbusPort, workdir, window: true,
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, TMPDIR: profiles },
  });
  started.push(second);
  browser = await until(() => chromium.connectOverCDP(`http://127.0.0.1:${devtoolsPort}`).catch(() => null),
                        { what: 'the second start\'s window', timeout: 30000 });
  started.push({ stop: () => browser.close().catch(() => {}) });
  sim.control('set temp 21');
});

after(async () => {
  for (const item of started.reverse()) await item.stop();
});

const commandLinesWith = (secret) => readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`).includes(secret);
  } catch {
    return false;   // ended meanwhile
  }
});

test('the second start\'s window shows the first\'s page live; closing it leaves the first running', async () => {
  assert.equal(second.url, first.url, 'the second start prints the first\'s open line');
  const origin = new URL(first.url).origin;
  const page = await until(() => browser.contexts().flatMap((c) => c.pages())
    .find((p) => p.url() === `${origin}/`), { what: 'the first\'s page in the window', timeout: 30000 });
  await waitStatus(page, 'read_menu ok！', 30000);
  assert.deepEqual(commandLinesWith(new URL(first.url).searchParams.get('key')), []);

  await connectTcp(page, '2');
  await until(async () => (await text(page, 'temp')) === '21', { what: 'the PLC\'s temperature' });
  sim.control('set temp 34');
  await until(async () => (await text(page, 'temp')) === '34', { what: 'the temperature as it changed' });

  await page.close();   // the window's only page: as the user closes the window
  const ended = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('running'), 15000))]);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the second start after its window closed');
  assert.equal(first.child.exitCode, null, 'the first program runs on');
  const answer = await fetch(first.url, { redirect: 'manual' });
  assert.equal(answer.status, 303, 'the first program still takes its key');
});
