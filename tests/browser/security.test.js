// Protection in a real browser: the log-in page (Enter, focus, the message,
// Log out), the protective headers and the script policy, framing by another
// site, and a name that is not the server's (DNS rebinding).
'use strict';

const assert = require('node:assert');
const http = require('node:http');
const { test, before, after } = require('node:test');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

// Collects the script policy's refusals the page reports on its console.
function watchPolicy(page) {
  const refused = [];
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) refused.push(message.text());
  });
  return refused;
}

test('the log-in page: focus in the name box, Enter submits, one message for a wrong name or password, Log out ends the session', async () => {
  const tovak = await h.startTovak({ general: { user: 'admin', password: 'pw' } });
  const page = await browser.newPage();
  const refused = watchPolicy(page);
  try {
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 800 });
      await page.goto(tovak.url('/sadmin.html'));
      // The name box takes the focus by itself (autofocus runs just after the load).
      await page.waitForFunction(() => document.activeElement && document.activeElement.name === 'user_name',
                                 null, { timeout: 5000 });
      await h.shot(page, `login-${width}.png`);
    }
    for (const [name, password] of [['admin', 'wrong'], ['someone', 'pw']]) {
      await page.fill('input[name=user_name]', name);
      await page.fill('input[name=user_pass]', password);
      await Promise.all([page.waitForNavigation(), page.press('input[name=user_pass]', 'Enter')]);
      assert.strictEqual(await page.title(), 'Welcome to TOVAK');
      assert.strictEqual(await page.locator('[role=alert]').innerText(), 'The user name or password is wrong.');
    }
    await h.shot(page, 'login-wrong.png');
    const cookieBefore = (await page.context().cookies()).find((c) => c.name === 'TovakSessionID').value;
    await page.fill('input[name=user_name]', 'admin');
    await page.fill('input[name=user_pass]', 'pw');
    await Promise.all([page.waitForNavigation(), page.press('input[name=user_pass]', 'Enter')]);
    assert.strictEqual(await page.title(), 'TOVAK - Administration');
    // A new session identifier at the log-in.
    const cookieAfter = (await page.context().cookies()).find((c) => c.name === 'TovakSessionID').value;
    assert.notStrictEqual(cookieAfter, cookieBefore);
    const banner = await h.frame(page, 'banner');
    await banner.waitForSelector('input[value="Log out"]');
    await h.shot(page, 'frames-logged-in.png');
    await Promise.all([page.waitForNavigation(), banner.click('input[value="Log out"]')]);
    assert.strictEqual(await page.title(), 'Welcome to TOVAK');
    // The old identifier is worth nothing on the server now.
    const answer = await tovak.get('/f_general.html', { Cookie: `TovakSessionID=${cookieAfter}` });
    assert.match(answer.text, /document\.forms\.fsad\.submit/);
    assert.deepStrictEqual(refused, []);
    assert.match(tovak.file('access.log'), /Log-in failed: user "someone" from 127\.0\.0\.1/);
    assert.match(tovak.file('access.log'), /Log-in succeeded: user "admin" from 127\.0\.0\.1/);
    assert.doesNotMatch(tovak.file('access.log'), /wrong|user_pass/);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('every page carries the protective headers; the administration frames work under their policy', async () => {
  const tovak = await h.startTovak({});
  const page = await browser.newPage();
  const refused = watchPolicy(page);
  try {
    const seen = new Map();
    page.on('response', (response) => seen.set(new URL(response.url()).pathname, response.headers()));
    await page.goto(tovak.url('/sadmin.html'));
    const contents = await h.frame(page, 'contents');
    await contents.waitForSelector('text=LOGS:');
    await h.frame(page, 'banner');
    await page.goto(tovak.url('/index.html'));
    for (const path of ['/sadmin.html', '/f_caption.html', '/f_content.html', '/f_blank.html', '/index.html']) {
      const headers = seen.get(path);
      assert.ok(headers, path);
      assert.match(headers['content-security-policy'], /frame-ancestors 'self'/, path);
      assert.strictEqual(headers['x-frame-options'], 'SAMEORIGIN', path);
      assert.strictEqual(headers['x-content-type-options'], 'nosniff', path);
      assert.strictEqual(headers['referrer-policy'], 'same-origin', path);
      assert.strictEqual(headers['cache-control'], path === '/index.html' ? undefined : 'no-store', path);
    }
    for (const path of ['/sadmin.html', '/f_caption.html', '/f_blank.html']) {
      assert.doesNotMatch(seen.get(path)['content-security-policy'], /unsafe-inline'; style/, path);
    }
    assert.deepStrictEqual(refused, []);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('a page of another site cannot frame the administration', async () => {
  const tovak = await h.startTovak({});
  // The other site: its own origin (another port) with a page that frames
  // the log page, where one click would empty a log.
  const other = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(`<html><body><iframe name="victim" src="${tovak.url('/f_logs.html')}"></iframe></body></html>`);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const page = await browser.newPage();
  try {
    const blocked = page.waitForEvent('console', (m) => /frame-ancestors|X-Frame-Options/.test(m.text()));
    await page.goto(`http://localhost:${other.address().port}/`);
    await blocked;
    const victim = page.frame({ name: 'victim' });
    const text = victim ? await victim.evaluate(() => document.body ? document.body.innerText : '').catch(() => '') : '';
    assert.doesNotMatch(text, /Clear log|LOG/);
  } finally {
    await page.close();
    other.close();
    await tovak.stop();
  }
});

test('a name that is not the server\'s gets 421, before a page or a command is reached', async () => {
  const tovak = await h.startTovak({});
  const { chromium } = require('playwright-core');
  const rebinding = await chromium.launch({
    executablePath: process.env.TOVAK_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--host-resolver-rules=MAP attacker.example 127.0.0.1'],
  });
  const page = await rebinding.newPage();
  try {
    const response = await page.goto(`http://attacker.example:${tovak.port}/f_general.html`);
    assert.strictEqual(response.status(), 421);
    assert.match(await page.innerText('body'), /does not answer to the name in the address/);
    await h.shot(page, 'misdirected.png');
    // The form of the rebinding page posts to the same name: refused too,
    // and nothing is saved.
    const before = tovak.ini();
    const posted = await page.evaluate(async () => (await fetch('/f_general.html', {
      method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'logname=attacker&SAVE=1' })).status);
    assert.strictEqual(posted, 421);
    assert.strictEqual(tovak.ini(), before);
    // The server's own names are answered.
    assert.strictEqual((await page.goto(`http://localhost:${tovak.port}/index.html`)).status(), 200);
  } finally {
    await rebinding.close();
    await tovak.stop();
  }
});

test('HTTPS in Chromium: the log-in over HTTP moves to HTTPS, and the session cookie is Secure', async () => {
  const sslPort = await h.freePort();
  const tovak = await h.startTovak({ general: { user: 'admin', password: 'pw', sslport: String(sslPort) } });
  // The certificate is the self-signed one made at the first start: this
  // browser is told to take it, as an administrator's would be.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  try {
    await h.waitFor(() => /HTTPS server has been started successfully/.test(tovak.file('service.log')), 30000,
                    'the HTTPS listener');
    await page.goto(`http://localhost:${tovak.port}/sadmin.html`);
    assert.strictEqual(page.url(), `https://localhost:${sslPort}/sadmin.html`);
    await page.fill('input[name=user_name]', 'admin');
    await page.fill('input[name=user_pass]', 'pw');
    await Promise.all([page.waitForNavigation(), page.press('input[name=user_pass]', 'Enter')]);
    assert.strictEqual(await page.title(), 'TOVAK - Administration');
    const contents = await h.frame(page, 'contents');
    await contents.waitForSelector('text=LOGS:');
    const cookie = (await context.cookies()).find((c) => c.name === 'TovakSessionID');
    assert.strictEqual(cookie.secure, true);
    assert.strictEqual(cookie.httpOnly, true);
    await h.shot(page, 'frames-https.png');
  } finally {
    await context.close();
    await tovak.stop();
  }
});
