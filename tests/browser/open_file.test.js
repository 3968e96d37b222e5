// "Open" of a found file (docs/private-shares.md): a person signed in with a
// network account is offered Open on each result, gets the file's exact bytes
// (whole and as a range) read with their own account, and a folder's list;
// an identifier of a share hidden from them opens nothing, and a browser that
// is not signed in is offered nothing and refused. The pages are looked at in
// both widths and schemes (axe-core, screenshots).
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const ledger = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7919) % 256));

let browser;
let tovak;
let sslPort;

before(async () => {
  browser = await h.launchBrowser();
  sslPort = await h.freePort();
  tovak = await h.startTovak({
    stations: {
      ACCOUNTING: {
        books: { 'q1 ledger.bin': ledger.length, '2026/q1 notes.txt': 12 },
        payroll: { 'q1 salaries.txt': 6 },
        public: { 'q1 public.txt': 9 },
      },
    },
    sections: { ACCOUNTING: { dirs: 'all', private_shares: 'books,payroll' } },
    general: { sslport: String(sslPort) },
    scan: true,
  });
  const station = path.join(tovak.network, 'OFFICE', 'ACCOUNTING');
  fs.writeFileSync(path.join(station, 'books', 'q1 ledger.bin'), ledger);
  fs.writeFileSync(path.join(station, 'books', '2026', 'q1 notes.txt'), 'the notes q1');
  fs.writeFileSync(path.join(station, 'payroll', 'q1 salaries.txt'), 'salary');
  fs.writeFileSync(path.join(station, 'public', 'q1 public.txt'), 'in public');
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

async function signIn(page, account, password) {
  await page.goto(secure('/signin.html'));
  await page.fill('input[name=account]', account);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForNavigation(), page.press('input[name=password]', 'Enter')]);
}

async function idOf(page, q) {
  const answer = await page.request.get(secure(`/api/search?q=${encodeURIComponent(q)}`));
  const items = (await answer.json()).items;
  return items.length ? items[0].id : undefined;
}

async function expectNoSeriousViolation(page, what) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run());
  const bad = result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  assert.deepStrictEqual(bad, [], what);
}

test('a signed-in person opens what their account opens, and nothing else', async () => {
  const contexts = [];
  const open = async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    contexts.push(context);
    return context.newPage();
  };
  try {
    const alice = await open();
    await signIn(alice, 'alice', 'wonder-land');
    const salaries = await idOf(alice, 'salaries');
    assert.ok(salaries, 'the API gives the id');

    const bob = await open();
    await signIn(bob, 'bob', 'the-builder');
    await bob.goto(secure('/search.html?mask=q1&is_files=1&is_folders=1'));
    const links = await bob.$$eval('a.open', (all) => all.map((a) => [a.getAttribute('aria-label'), a.href]));
    const labels = links.map((l) => l[0]).sort();
    assert.deepStrictEqual(labels, ['Open q1 ledger.bin', 'Open q1 notes.txt', 'Open q1 public.txt']);

    // The exact bytes, whole and as a range, with the right headers.
    const ledgerLink = links.find((l) => l[0] === 'Open q1 ledger.bin')[1];
    let answer = await bob.request.get(ledgerLink);
    assert.strictEqual(answer.status(), 200);
    assert.ok(Buffer.compare(await answer.body(), ledger) === 0, 'the exact bytes');
    assert.strictEqual(answer.headers()['content-type'], 'application/octet-stream');
    assert.match(answer.headers()['content-disposition'], /^attachment; filename="q1 ledger\.bin"/);
    answer = await bob.request.get(ledgerLink, { headers: { Range: 'bytes=69990-' } });
    assert.strictEqual(answer.status(), 206);
    assert.ok(Buffer.compare(await answer.body(), ledger.subarray(69990)) === 0, 'the range');

    // A text file opens in the browser.
    await bob.click('a[aria-label="Open q1 public.txt"]');
    await h.waitFor(async () => /in public/.test(await bob.content()), 10000, 'the opened file');

    // The id of a share hidden from Bob opens nothing, nor does Bob's
    // account for Alice's share.
    answer = await bob.request.get(secure(`/open?item=${salaries}`));
    assert.strictEqual(answer.status(), 404);
    assert.doesNotMatch(await answer.text(), /salary/);
    assert.strictEqual((await alice.request.get(secure(`/open?item=${salaries}`))).status(), 200);

    // A browser that is not signed in is offered nothing and refused.
    const stranger = await open();
    await stranger.goto(secure('/search.html?mask=q1&is_files=1&is_folders=1'));
    assert.strictEqual(await stranger.locator('a.open').count(), 0);
    await stranger.goto(ledgerLink);
    assert.match(await text(stranger), /Sign in to open files/);

    const log = tovak.file('access.log');
    assert.match(log, /File opened \([^)]*\): \\\\ACCOUNTING\\books\\q1 ledger\.bin, person: bob, bytes 0-69999 of 70000/);
    assert.doesNotMatch(log, /the-builder|wonder-land/);
  } finally {
    for (const context of contexts) await context.close();
  }
});

for (const scheme of ['light', 'dark']) {
  for (const width of [1280, 390]) {
    test(`results with Open, a folder's list and a refusal at ${width} px, ${scheme}`, async () => {
      const context = await browser.newContext({ ignoreHTTPSErrors: true, colorScheme: scheme,
                                                 viewport: { width, height: width > 500 ? 800 : 844 } });
      const page = await context.newPage();
      try {
        await signIn(page, 'bob', 'the-builder');
        await page.goto(secure('/search.html?mask=q1&is_files=1&is_folders=1'));
        await expectNoSeriousViolation(page, 'results with Open');
        await h.shot(page, `open-results-${width}-${scheme}.png`);
        // The folder "books\2026" as the index holds it.
        await page.goto(secure('/search.html?mask=2026&is_files=0&is_folders=1'));
        await Promise.all([page.waitForNavigation(), page.click('a.open')]);
        assert.match(await text(page), /\\\\ACCOUNTING\\books\\2026/);
        assert.match(await text(page), /q1 notes\.txt/);
        await expectNoSeriousViolation(page, 'folder list');
        await h.shot(page, `open-folder-${width}-${scheme}.png`);
        await Promise.all([page.waitForNavigation(), page.click('a:has-text("q1 notes.txt")')]);
        assert.match(await page.content(), /the notes q1/);
        // A refusal as the person sees it.
        await page.goto(secure('/open?item=1-0000000000000000'));
        assert.match(await text(page), /Not in the database/);
        await expectNoSeriousViolation(page, 'refusal');
        await h.shot(page, `open-refused-${width}-${scheme}.png`);
      } finally {
        await context.close();
      }
    });
  }
}
