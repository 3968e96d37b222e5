// Signing in with one's own network account (docs/private-shares.md): over
// HTTPS, against the folder network's account files. A person who may open
// a private share finds its items and counts; one who may not finds neither
// (result page, API, counts after the memo was warmed by the other, results
// as you type); a signed-out browser finds the public share only; sign-out
// ends it; a wrong password is refused and, repeated, held back.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

let browser;
let tovak;
let sslPort;

before(async () => {
  browser = await h.launchBrowser();
  sslPort = await h.freePort();
  tovak = await h.startTovak({
    stations: {
      ACCOUNTING: {
        books: { 'q1 ledger.xlsx': 100 },
        payroll: { 'q1 salaries.xlsx': 100 },
        public: { 'q1 public.txt': 100 },
      },
    },
    sections: { ACCOUNTING: { dirs: 'all', private_shares: 'books,payroll' } },
    general: { sslport: String(sslPort) },
    scan: true,
  });
  const station = path.join(tovak.network, 'OFFICE', 'ACCOUNTING');
  fs.writeFileSync(path.join(station, '.tovak-users.books'), 'alice:wonder-land\nbob:the-builder\n');
  fs.writeFileSync(path.join(station, '.tovak-users.payroll'), 'alice:wonder-land\n');
  await h.waitFor(() => /HTTPS server has been started successfully/.test(tovak.file('service.log')), 30000,
                  'the HTTPS listener');
});

after(async () => {
  if (browser) await browser.close();
  if (tovak) await tovak.stop();
});

const secure = (p) => `https://localhost:${sslPort}${p}`;
const text = async (page) => (await page.textContent('body')).replace(/\u00a0/g, ' ');

async function apiCount(page, q) {
  const answer = await page.request.get(secure(`/api/search?q=${encodeURIComponent(q)}`));
  return (await answer.json()).count;
}

async function signIn(page, account, password) {
  await page.goto(secure('/index.html'));
  await Promise.all([page.waitForNavigation(), page.click('a[href$="signin.html"]')]);
  await page.fill('input[name=account]', account);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForNavigation(), page.press('input[name=password]', 'Enter')]);
  return text(page);
}

// The result page of `q`, its count and the names it shows; then the live
// count of the search box as the person types.
async function findings(page, q) {
  await page.goto(secure(`/search.html?mask=${encodeURIComponent(q)}&is_files=1&is_folders=1`));
  const body = await text(page);
  const shown = body.match(/Search results: (\d+)/);
  await page.goto(secure('/'));
  await page.fill('input[name=mask]', q.slice(0, 1));
  await page.fill('input[name=mask]', q);
  const api = await apiCount(page, q);
  await h.waitFor(async () => (await page.getAttribute('#find_live', 'data-count')) === String(api), 10000,
                  'the live count');
  const live = await page.textContent('#find_live');
  return { count: shown ? Number(shown[1]) : -1, api, live, body };
}

test('each person finds the private shares their own account opens, and no one else does', async () => {
  const contexts = [];
  const open = async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    contexts.push(context);
    return context.newPage();
  };
  try {
    // Over plain HTTP the sign-in leads to HTTPS and takes no password.
    const plain = await open();
    await plain.goto(tovak.url('/signin.html'));
    assert.match(await text(plain), /offered over HTTPS only: https:\/\/(localhost|127\.0\.0\.1):\d+\/signin\.html/);
    assert.strictEqual(await plain.locator('input[type=password]').count(), 0);

    // Alice may open both private shares (and warms the count memo).
    const alice = await open();
    assert.match(await signIn(alice, 'alice', 'wonder-land'),
                 /Signed in as alice: the search finds the public shares and 2 of the 2 private shares\./);
    await h.shot(alice, 'signin-signed-in.png');
    let seen = await findings(alice, 'q1');
    assert.deepStrictEqual([seen.count, seen.api], [3, 3]);
    assert.match(seen.body, /q1 salaries\.xlsx/);
    assert.match(seen.live, /3 entr/);
    assert.match(await text(alice), /Signed in as alice/);

    // Bob may open books, not payroll: the count memo alice warmed does not
    // reach him, nor does the result page, the API or the live count.
    const bob = await open();
    assert.match(await signIn(bob, 'bob', 'the-builder'), /1 of the 2 private shares/);
    seen = await findings(bob, 'q1');
    assert.deepStrictEqual([seen.count, seen.api], [2, 2]);
    assert.match(seen.body, /q1 ledger\.xlsx/);
    assert.doesNotMatch(seen.body, /salaries/);
    assert.match(seen.live, /2 entr/);
    assert.strictEqual(await apiCount(bob, 'salaries'), 0);

    // A browser that is not signed in finds the public share only.
    const stranger = await open();
    seen = await findings(stranger, 'q1');
    assert.deepStrictEqual([seen.count, seen.api], [1, 1]);
    assert.doesNotMatch(seen.body, /xlsx/);

    // Sign-out ends it.
    await alice.goto(secure('/signin.html'));
    await Promise.all([alice.waitForNavigation(), alice.click('input[value="Sign out"]')]);
    assert.match(await text(alice), /You are signed out: the search finds the public shares only\./);
    assert.strictEqual(await apiCount(alice, 'q1'), 1);
    await alice.goto(secure('/'));
    assert.match(await text(alice), /Sign in/);
  } finally {
    for (const context of contexts) await context.close();
  }
});

test('a wrong password is refused plainly, and guessing is held back', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  try {
    for (let i = 0; i < 5; ++i) {
      assert.match(await signIn(page, 'OFFICE\\bob', `guess-${i}`), /The account name or password is wrong\./);
    }
    assert.strictEqual(await page.inputValue('input[name=account]'), 'OFFICE\\bob');
    assert.strictEqual(await page.inputValue('input[name=password]'), '');
    await h.shot(page, 'signin-wrong.png');
    // Further guesses wait longer and longer. The first wait is a second
    // at most, which a loaded machine can spend on one page, so guess on
    // (from the form in hand) until the wait left is long enough to show
    // that the right password within it is not checked.
    const again = /Too many failed log-ins: try again in (\d+) seconds\./;
    const deadline = Date.now() + 60000;
    for (;;) {
      assert.ok(Date.now() < deadline, 'the wait between guesses never grew to 4 seconds');
      await page.fill('input[name=account]', 'OFFICE\\bob');
      await page.fill('input[name=password]', 'guess-more');
      await Promise.all([page.waitForNavigation(), page.press('input[name=password]', 'Enter')]);
      const held = again.exec(await text(page));
      if (held && Number(held[1]) >= 4) break;
    }
    await page.fill('input[name=account]', 'OFFICE\\bob');
    await page.fill('input[name=password]', 'the-builder');
    await Promise.all([page.waitForNavigation(), page.press('input[name=password]', 'Enter')]);
    assert.match(await text(page), again);
    assert.strictEqual(await apiCount(page, 'ledger'), 0);
    const log = tovak.file('access.log');
    assert.match(log, /Sign-in failed: account "OFFICE\\bob" from 127\.0\.0\.1/);
    assert.doesNotMatch(log, /guess-|the-builder|wonder-land/);
  } finally {
    await context.close();
  }
});
