// The "通知设置" form in chromium against the real program: opened from the
// operator page's link, a field's error shown beside it, saved with the
// password never shown back, and the test button showing a real webhook
// receiver's answer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setup, until } from './harness.mjs';

let env;
let form;
let receiver;
const posts = [];
const gets = [];  // the heartbeat's

before(async () => {
  receiver = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      if (req.method === 'GET') gets.push(req.url);
      else posts.push({ headers: req.headers, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"errcode":0,"errmsg":"robot got it"}');
    });
  });
  await new Promise((resolve) => receiver.listen(0, '127.0.0.1', resolve));
  env = await setup({ sim: false });
  await env.page.goto(env.host.url);
  const [opened] = await Promise.all([env.page.context().waitForEvent('page'),
    env.page.click('a[href="/notify"]')]);
  form = opened;
  form.errors = [];
  form.on('pageerror', (error) => form.errors.push(error.message));
  await form.waitForSelector('#notify_form[data-loaded="1"]');
});

after(async () => {
  await env?.stop();
  receiver?.close();
});

const field = (path) => form.locator(`[data-field="${path}"]`);
const error = (path) => form.locator(`[data-error-for="${path}"]`);

test('the link opens the form', async () => {
  assert.equal(new URL(form.url()).pathname, '/notify');
  assert.equal(await form.title(), '通知设置 - TARN-PLC全智能远程控制系统');
  assert.equal(await form.locator('#rules tr').count(), 5, 'a row per alarm kind');
});

test('a wrong field shows its error beside it and nothing is saved', async () => {
  await field('webhook.enabled').check();
  await field('webhook.url').fill('ftp://robot.example.com/');
  await form.click('#save');
  await until(async () => (await error('webhook.url').textContent()) !== '', { what: 'the URL error' });
  assert.match(await error('webhook.url').textContent(), /http:\/\/ 或 https:\/\//);
  assert.equal(await field('webhook.url').getAttribute('class'), 'bad');
  assert.equal(await error('mail.host').textContent(), '');
  assert.throws(() => statSync(join(env.workdir, 'notify.json')));
});

test('saved, the password is not shown back and stays when left blank', async () => {
  await field('webhook.url').fill(`http://127.0.0.1:${receiver.address().port}/robot`);
  await field('site_name').fill('三号站');
  await field('mail.enabled').check();
  await field('mail.host').fill('127.0.0.1');
  await field('mail.port').fill('2525');
  await field('mail.user').fill('station');
  await field('mail.password').fill('Sec-ret-42');
  await field('mail.from').fill('station@example.com');
  await field('mail.to').fill('duty@example.com\nboss@example.com');
  await field('rules.smoke.remind_every_min').fill('10');
  const beat = `http://127.0.0.1:${receiver.address().port}/beat/abc`;
  await field('heartbeat.url').fill(beat);
  await field('heartbeat.every_min').fill('2');
  await form.click('#save');
  await until(async () => (await form.locator('#saved').textContent()) === '已保存', { what: 'saved' });
  assert.equal(await field('mail.password').inputValue(), '');
  assert.equal(await form.locator('#password_state').textContent(), '已设置（留空则不变）');
  const file = join(env.workdir, 'notify.json');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.match(readFileSync(file, 'utf8'), /Sec-ret-42/);

  await form.reload();
  await form.waitForSelector('#notify_form[data-loaded="1"]');
  assert.equal(await field('site_name').inputValue(), '三号站');
  assert.equal(await field('mail.to').inputValue(), 'duty@example.com\nboss@example.com');
  assert.equal(await field('rules.smoke.remind_every_min').inputValue(), '10');
  assert.equal(await field('heartbeat.url').inputValue(), beat);
  assert.equal(await field('heartbeat.every_min').inputValue(), '2');
  await until(async () => gets.includes('/beat/abc'), { what: 'the heartbeat saved applies at once' });
  assert.equal(await field('mail.password').inputValue(), '');
  assert.ok(!(await form.content()).includes('Sec-ret-42'));

  await field('site_name').fill('四号站');
  await form.click('#save');
  await until(async () => (await form.locator('#saved').textContent()) === '已保存', { what: 'saved again' });
  const saved = readFileSync(file, 'utf8');
  assert.match(saved, /四号站/);
  assert.match(saved, /Sec-ret-42/, 'a blank password keeps the old one');
});

test("the test button shows the receiver's answer", async () => {
  await field('mail.enabled').uncheck();
  await form.click('#test');
  const row = form.locator('#results tr[data-channel="webhook"]');
  await row.waitFor({ timeout: 20000 });
  assert.equal(await row.locator('td').nth(1).textContent(), '已接受');
  const answer = await row.locator('pre').textContent();
  assert.match(answer, /^HTTP\/1\.1 200 OK\n/);
  assert.match(answer, /robot got it/);
  assert.equal(posts.length, 1);
  assert.match(JSON.parse(posts[0].body).text.content, /【测试】四号站 通知测试/);
  assert.deepEqual(form.errors, []);
});
