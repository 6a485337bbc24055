// Runs the real program, the PLC simulator and chromium for the page tests,
// and stops every one of them again, also when a test fails.
//
// TARNPLC_BUILD names the build directory (default "build", relative to the
// repository); CHROMIUM the browser (default /usr/bin/chromium).
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = resolve(root, process.env.TARNPLC_BUILD || 'build');

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export function findBinary(name) {
  const walk = (dir, depth) => {
    const direct = join(dir, name);
    if (existsSync(direct) && statSync(direct).isFile()) return direct;
    if (depth === 0) return null;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory() || entry.name.startsWith('.') || entry.name === 'CMakeFiles') continue;
      const found = walk(join(dir, entry.name), depth - 1);
      if (found) return found;
    }
    return null;
  };
  const found = existsSync(buildDir) && walk(buildDir, 3);
  if (!found) throw new Error(`${name} not found under ${buildDir} (set TARNPLC_BUILD)`);
  return found;
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A TCP port on loopback that nothing listens on at the moment.
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// A started process whose stdout is read line by line.
export class Proc {
  constructor(name, file, args, env = process.env) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
    running.add(this.child);
    this.exited = new Promise((done) => this.child.once('exit', (code, signal) => {
      running.delete(this.child);
      done({ code, signal });
    }));
    let partial = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      partial += chunk;
      let end;
      while ((end = partial.indexOf('\n')) >= 0) {
        const line = partial.slice(0, end).replace(/\r$/, '');
        partial = partial.slice(end + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !w(line));
      }
    });
    this.stderr = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.child.stdin.on('error', () => {});
  }

  // Resolves with the first line (already seen or still to come) that matches.
  waitLine(pattern, timeout = 15000) {
    const seen = this.lines.find((l) => pattern.test(l));
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(
        `${this.name}: no line matching ${pattern} within ${timeout} ms; stdout:\n` +
        `${this.lines.join('\n')}\nstderr:\n${this.stderr}`)), timeout);
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        fail(new Error(`${this.name} exited (${code ?? signal}) before ${pattern}; stderr:\n${this.stderr}`));
      });
      this.waiters.push((line) => {
        if (!pattern.test(line)) return false;
        clearTimeout(timer);
        done(line);
        return true;
      });
    });
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.stdin.end();
    this.child.kill(this.stopSignal || 'SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
    await this.exited;
    clearTimeout(timer);
  }
}

// The simulator: `family` is "rk" or "siemes"; `pty` a path for its serial end;
// `simArgs` further options (several slaves, a paced line).
export async function startSimulator({ family, port, pty, simArgs = [] }) {
  const args = ['--family', family, '--tcp', `127.0.0.1:${port}`, ...simArgs];
  if (pty) args.push('--pty', pty);
  const sim = new Proc(`tarnplc-sim ${family}`, findBinary('tarnplc-sim'), args);
  await sim.waitLine(/^ready tcp/);
  if (pty) await sim.waitLine(/^ready pty/);
  sim.control = (line) => sim.child.stdin.write(`${line}\n`);
  return sim;
}

// The program, loopback only, with its Modbus TCP port moved to `modbusPort`;
// its page on `listen`, with `extraArgs` after the others. With `window` it
// opens its own browser window, started with `env`. `program` runs another build of it (['wine', 'tarnplc.exe'],
// which Wine stops cleanly on SIGINT, its Ctrl-C, and starts more slowly).
export async function startHost({ modbusPort, serial, workdir, listen = '127.0.0.1:0', window = false,
                                  env = process.env, program = null, extraArgs = [] }) {
  const args = ['--listen', listen, '--workdir', workdir, '--loopback-only', '--modbus-port', String(modbusPort),
                ...extraArgs];
  if (!window) args.unshift('--no-browser');
  if (serial) args.push('--serial', serial);
  const [file, ...before] = program || [findBinary('tarnplc')];
  const host = new Proc('tarnplc', file, [...before, ...args], env);
  if (program) host.stopSignal = 'SIGINT';
  const line = await host.waitLine(/^open /, program ? 60000 : 15000);
  host.url = line.slice('open '.length).trim();
  return host;
}

// The program with its own window, whose `chromium` (on the program's PATH)
// is a wrapper that adds only a DevTools port on loopback. Everything, the
// window's profile included, lives under `dir`, which the caller removes.
export async function startWindowHost({ prefix, modbusPort }) {
  // Short: chromium's socket path under the window's folder must stay within 107 bytes.
  const dir = tempDir(prefix);
  const bin = join(dir, 'bin');
  const profiles = join(dir, 'profiles');
  const workdir = join(dir, 'work');
  for (const d of [bin, profiles, workdir]) mkdirSync(d);
  const devtoolsPort = await freePort();
  const wrapper = join(bin, 'chromium');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${process.env.CHROMIUM || '/usr/bin/chromium'} "$@" ` +
                         `--remote-debugging-port=${devtoolsPort}\n`);
  chmodSync(wrapper, 0o755);
  const host = await startHost({
    modbusPort, workdir, window: true,
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, TMPDIR: profiles },
  });
  return { dir, host, devtoolsPort };
}

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

// A fresh browser profile with one page. Every command the page posts is
// recorded in page.sent; every alert in page.alerts. With `anyCertificate`
// it takes an HTTPS server's certificate without asking, as a user who has
// compared its fingerprint would. With `phone` it is a 390 × 844 phone
// screen that lays a page out as a phone does (its viewport meta counts).
export async function openBrowser({ autoplay = true, anyCertificate = false, phone = false } = {}) {
  const profile = tempDir('tarnplc-chromium-');
  const args = [...CHROMIUM_ARGS];
  // Headless chromium plays sound without a gesture unless told otherwise;
  // without `autoplay` it behaves like an ordinary desktop browser.
  args.push(`--autoplay-policy=${autoplay ? 'no-user-gesture-required' : 'document-user-activation-required'}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    viewport: phone ? { width: 390, height: 844 } : { width: 1400, height: 920 },
    isMobile: phone,
    hasTouch: phone,
    ignoreHTTPSErrors: anyCertificate,
  });
  const page = context.pages()[0] || await context.newPage();
  page.sent = [];
  page.alerts = [];
  page.errors = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/call') {
      page.sent.push(request.postData());
    }
  });
  page.on('dialog', (dialog) => {
    page.alerts.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => page.errors.push(error.message));
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Starts what a test asks for; `stop` ends all of it in reverse order. The
// simulator's serial end is a link in a new folder named `ptyPrefix` and six
// more characters.
export async function setup({ family = 'rk', sim = true, pty = false, autoplay = true,
                              ptyPrefix = '/tmp/p', simArgs = [] } = {}) {
  const started = [];
  const dir = tempDir('tarnplc-page-');
  const stop = async () => {
    for (const item of started.reverse()) await item.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const modbusPort = await freePort();
    // The program takes port names of at most 15 characters (the settings
    // file keeps the port's name in 16 bytes), so the link lives in a short folder.
    const ptyDir = pty ? mkdtempSync(ptyPrefix) : null;
    if (ptyDir) started.push({ stop: () => rmSync(ptyDir, { recursive: true, force: true }) });
    const link = ptyDir ? join(ptyDir, 's') : null;
    const workdir = join(dir, 'work');
    mkdirSync(workdir);
    let simulator = null;
    if (sim) {
      simulator = await startSimulator({ family, port: modbusPort, pty: link, simArgs });
      started.push(simulator);
    }
    const host = await startHost({ modbusPort, serial: link, workdir });
    started.push(host);
    const browser = await openBrowser({ autoplay });
    started.push({ stop: () => browser.close() });
    return { sim: simulator, host, page: browser.page, link, workdir, modbusPort, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Sent commands as objects (text that is not JSON stays a string).
export function commands(page) {
  return page.sent.map((text) => {
    try { return JSON.parse(text); } catch { return text; }
  });
}

export function cmdNames(page) {
  return commands(page).map((c) => (typeof c === 'object' ? c.cmd : c));
}

export async function text(page, id) {
  return page.locator(`#${id}`).textContent();
}

export async function src(page, id) {
  return page.locator(`#${id}`).getAttribute('src');
}

// With TARNPLC_SCREENSHOTS set, keeps a screenshot of the page there.
export async function shot(page, name) {
  const dir = process.env.TARNPLC_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}

// Polls `probe` until it returns something truthy.
export async function until(probe, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export async function waitStatus(page, expected, timeout = 10000) {
  await until(async () => (await text(page, 'status')) === expected,
              { timeout, what: `message "${expected}"` }).catch(async (e) => {
    throw new Error(`${e.message}; message line shows "${await text(page, 'status')}"`);
  });
}

// Sets the address to loopback and connects over TCP with the given protocol value.
export async function connectTcp(page, protocolValue) {
  await page.selectOption('#protocol_sel', protocolValue);
  for (const [id, value] of [['ip_byte3', '127'], ['ip_byte2', '0'], ['ip_byte1', '0'], ['ip_byte0', '1']]) {
    await page.fill(`#${id}`, value);
  }
  await page.click('#btn_tcp_connect');
  await until(async () => (await text(page, 'btn_tcp_connect')) === '网口断开', { what: 'TCP link' });
}
