// The pages as today's users meet them, in light and dark and at 1280 and
// 390 px: no critical or serious axe-core violation on the search page, a
// results page, the log-in page, the stations list and the General page;
// the dark scheme followed; results as cards on a phone without sideways
// scrolling and with tap targets of 40 px; results as you type; the
// shareable address; matched words marked; the filter controls; the station
// delete confirmation.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const { test, before, after } = require('node:test');
const h = require('./harness');

const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
let browser;
let tovak;

before(async () => {
  browser = await h.launchBrowser();
  tovak = await h.startTovak({ demo: { files: 300 }, scan: true });
  // The administrator is set after the scan (the harness starts it as an open
  // administration): the log-in page is then the one users meet.
  tovak.writeFile('Tovak.ini', tovak.ini().replace(/^user=.*$/m, 'user=admin').replace(/^password=.*$/m, 'password=pw'));
  await h.waitFor(async () => /user_name/.test((await tovak.get('/sadmin.html')).text), 10000, 'the log-in page');
});
after(async () => {
  if (tovak) await tovak.stop();
  if (browser) await browser.close();
});

async function expectNoSeriousViolation(page, what) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run());
  const bad = result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  assert.deepStrictEqual(bad, [], what);
}

async function expectNoSidewaysScroll(page, width, what) {
  const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(scroll <= width, `${what}: ${scroll} px wide at ${width}`);
}

async function logIn(page) {
  await page.goto(tovak.url('/sadmin.html'));
  await page.fill('input[name=user_name]', 'admin');
  await page.fill('input[name=user_pass]', 'pw');
  await Promise.all([page.waitForNavigation(), page.press('input[name=user_pass]', 'Enter')]);
}

for (const scheme of ['light', 'dark']) {
  for (const width of [1280, 390]) {
    test(`search, results, log-in and administration pages at ${width} px, ${scheme}`, async () => {
      const context = await browser.newContext({ viewport: { width, height: width > 500 ? 800 : 844 }, colorScheme: scheme });
      const page = await context.newPage();
      const events = h.watchScripts(page);
      try {
        // The search page: the scheme, no sideways scrolling, axe.
        await page.goto(tovak.url('/'));
        const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.strictEqual(background, scheme === 'dark' ? 'rgb(30, 33, 37)' : 'rgb(255, 255, 255)');
        await expectNoSidewaysScroll(page, width, 'search page');
        await expectNoSeriousViolation(page, `search page ${width} ${scheme}`);

        // Results as you type: the count follows the typing, as the API answers it.
        await page.fill('input[name=mask]', 'repo');
        await page.fill('input[name=mask]', 'report');
        const api = JSON.parse((await tovak.get('/api/search?q=report&files=1&folders=1&station=~@')).text);
        await h.waitFor(async () => (await page.getAttribute('#find_live', 'data-count')) === String(api.count), 10000,
          'the live count');
        assert.match(await page.textContent('#find_live'), new RegExp(`${api.count} entr`));

        // Enter submits the designed form; the page shows its own address.
        await Promise.all([page.waitForNavigation(), page.press('input[name=mask]', 'Enter')]);
        assert.strictEqual(await page.title(), 'report - TOVAK - Search results');
        await h.waitFor(async () => new URL(page.url()).pathname === '/search', 5000, 'the address bar');
        assert.strictEqual(new URL(page.url()).search, '?q=report');
        const rows = await page.locator('table.results tr.row').count();
        assert.ok(rows > 0);
        assert.ok(await page.locator('td.name mark.hit').count() > 0, 'matched words marked');
        await expectNoSidewaysScroll(page, width, 'results page');
        await expectNoSeriousViolation(page, `results page ${width} ${scheme}`);
        if (width < 500) {
          // Cards: the heading rows are hidden, every Copy path is a 40 px target.
          assert.strictEqual(await page.locator('table.results tr:not(.row)').first().isVisible(), false);
          const heights = await page.$$eval('button.copy', (b) => b.map((x) => x.getBoundingClientRect().height));
          assert.ok(heights.every((v) => v >= 40), JSON.stringify(heights));
          const name = await page.locator('table.results tr.row').first().boundingBox();
          assert.ok(name.width <= width, 'a card fits the screen');
        }

        // The address gives the same page: a bookmark, Back.
        const second = await context.newPage();
        await second.goto(tovak.url('/search?q=report'));
        assert.strictEqual(await second.locator('table.results tr.row').count(), rows);
        await second.close();

        // The kind control finds documents only.
        await page.selectOption('form[name=s_f] select[name=kind]', 'images');
        await page.fill('form[name=s_f] input[name=mask]', '*.*');
        await Promise.all([page.waitForNavigation(), page.press('form[name=s_f] input[name=mask]', 'Enter')]);
        const names = await page.$$eval('table.results td.name', (cells) => cells.map((c) => c.textContent));
        assert.ok(names.length > 0);
        assert.ok(names.every((n) => /\.(jpe?g|png|gif|nef|svg|psd)$/i.test(n) || !/\.(docx|pdf|xlsx|mp3)$/i.test(n)), names.join());
        assert.ok(names.every((n) => !/\.(docx|xlsx|pdf|mp3|mp4|zip|txt)$/i.test(n)), names.join());

        // The log-in page, then the stations list and the General page.
        await page.goto(tovak.url('/sadmin.html'));
        await expectNoSeriousViolation(page, `log-in page ${width} ${scheme}`);
        await logIn(page);
        for (const path of ['/f_allstations.html', '/f_general.html']) {
          await page.goto(tovak.url(path));
          await expectNoSeriousViolation(page, `${path} ${width} ${scheme}`);
        }
        await h.shot(page, `today-general-${width}-${scheme}.png`);
        assert.deepStrictEqual(events, []);
      } finally {
        await context.close();
      }
    });
  }
}

test('station Delete asks in the page first', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await logIn(page);
    await page.goto(tovak.url('/f_station.html?station=FILESERVER'));
    await Promise.all([page.waitForNavigation(), page.click('input[name=ask_delete]')]);
    assert.match(await page.textContent('.confirm'), /Delete the station FILESERVER\?/);
    assert.match(tovak.ini(), /\[FILESERVER\]/);
    await Promise.all([page.waitForNavigation(), page.click('.confirm button:text-is("Cancel")')]);
    assert.strictEqual(await page.locator('.confirm').count(), 0);
    assert.match(tovak.ini(), /\[FILESERVER\]/);
    await Promise.all([page.waitForNavigation(), page.click('input[name=ask_delete]')]);
    await Promise.all([page.waitForNavigation(), page.click('.confirm button:text-is("Delete station")')]);
    await h.waitFor(() => !/\[FILESERVER\]/.test(tovak.ini()), 5000, 'the section removed');
  } finally {
    await context.close();
  }
});

test('results as you type never show an answer that comes after a newer question', async () => {
  const count = async (q) => JSON.parse((await tovak.get(`/api/search?q=${q}&files=1&folders=1&station=~@`)).text).count;
  const [older, newer] = [await count('xlsx'), await count('report')];
  assert.notStrictEqual(older, newer, 'the two questions must differ in their counts');
  const page = await browser.newPage();
  try {
    // The answer to the older question is held back until the newer one is shown.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/api\/search\?/, async (route) => {
      if (new URL(route.request().url()).searchParams.get('q') === 'xlsx') await held;
      await route.continue().catch(() => {});  // the page may have given the question up
    });
    await page.goto(tovak.url('/'));
    const first = page.waitForRequest((r) => /\/api\/search\?/.test(r.url()) && new URL(r.url()).searchParams.get('q') === 'xlsx');
    await page.fill('input[name=mask]', 'xlsx');
    const request = await first;
    await page.fill('input[name=mask]', 'report');
    await h.waitFor(async () => (await page.getAttribute('#find_live', 'data-count')) === String(newer), 10000, 'the newer count');
    const ended = new Promise((resolve) => {
      const done = (r) => { if (r === request) resolve(); };
      page.on('requestfinished', done);
      page.on('requestfailed', done);
      if (request.failure()) resolve();
    });
    release();
    await ended;
    // One turn of the page's own task queue, for a late answer's handlers to run.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.strictEqual(await page.getAttribute('#find_live', 'data-count'), String(newer));
    assert.match(await page.textContent('#find_live'), new RegExp(`${newer} entr`));
  } finally {
    await page.close();
  }
});
