// The search pages in a real browser: a user types a mask and searches, the
// rows are those of the database's own walk (tovak-db), sorting by two
// columns and toggling, paging forward and back, the copy-path control on
// plain http, hostile masks and file names, the OpenSearch link and the JSON
// API.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

const HOSTILE_NAME = '"><img src=x onerror=alert(1)>.txt';
const files = {
  'Reports/annual report.xlsx': 4096,
  'Reports/report 2023.docx': 120000,
  'Reports/old/report 2019.pdf': 2500000,
  'Reports/budget #1 100%.xlsx': 700,
  [`Odd/${HOSTILE_NAME}`]: 5,
  "Odd/it's here.txt": 9,
};
for (let i = 0; i < 63; i++) files[`Logs/server${String(i).padStart(3, '0')}.log`] = 1000 + i * 37;

let browser;
let tovak;
const shots = process.env.TOVAK_SCREENSHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'tovak-search-shots-'));

before(async () => {
  browser = await h.launchBrowser();
  tovak = await h.startTovak({
    stations: { FILESERVER: { Public: files }, 'PC-7': { Music: { 'Classic/report tones.mp3': 3000000 } } },
    // The LAN name of the copy-path test, as an administrator would allow it.
    general: { allowedhosts: 'tovak.lan' },
    scan: true,
  });
});
after(async () => {
  if (tovak) await tovak.stop();
  if (browser) await browser.close();
});

// The database's own walk: [station, folder, name] of every kept item.
function dbWalk(index, { desc = false, mask, files: wantFiles = true, folders = true } = {}) {
  const bin = process.env.TOVAK_DB_BIN || path.join(h.repoRoot, 'build', 'linux', 'tovak-db');
  const args = ['walk', path.join(tovak.folder, 'DB Files'), '--index', String(index)];
  if (desc) args.push('--desc');
  if (mask !== undefined) {
    args.push('--mask', mask);
    if (wantFiles) args.push('--files');
    if (folders) args.push('--folders');
  }
  const out = childProcess.execFileSync(bin, args, { encoding: 'utf8' });
  // The text columns read back as docs/tovak-db.md writes them.
  const text = (t) => t.replace(/\\([tnr\\])/g, (_, c) => ({ t: '\t', n: '\n', r: '\r', '\\': '\\' })[c]);
  return out.split('\n').filter((l) => l).map((l) => l.split('\t').slice(0, 3).map(text));
}

// The rows of the result table: [station, folder, name] ("." for a folder row).
async function pageRows(page) {
  return page.$$eval('table.results tr.row', (rows) => rows.map((row) => {
    const cells = row.querySelectorAll('td');
    const fileLink = cells[2] && cells[2].querySelector('a');
    return [cells[0].textContent, cells[1].textContent, fileLink ? fileLink.textContent : '.'];
  }));
}

async function searchAsUser(page, mask) {
  await page.goto(tovak.url('/'));
  await page.fill('input[name=mask]', mask);
  await Promise.all([page.waitForNavigation(), page.click('input[name=search]')]);
  // The tab shows the query.
  assert.strictEqual(await page.title(), mask === '' || mask === '*.*' ? 'TOVAK - Search results'
    : `${mask} - TOVAK - Search results`);
}

async function count(page) {
  const text = await page.textContent('.summary');
  return Number(/results:\s*(\d+)/.exec(text.replace(/\u00a0/g, ' '))[1]);
}

test('a typed mask lists the rows of the database walk; the mask stays as typed', async () => {
  const page = await browser.newPage();
  const events = h.watchScripts(page);
  try {
    await searchAsUser(page, 'annual report');
    assert.strictEqual(await page.inputValue('form[name=s_f] input[name=mask]'), 'annual report');
    assert.deepStrictEqual(await pageRows(page), dbWalk(0, { mask: 'annual report' }));
    assert.strictEqual(await count(page), 1);

    await searchAsUser(page, 'report');
    const expected = dbWalk(0, { mask: 'report' });
    assert.ok(expected.length >= 5, JSON.stringify(expected));
    assert.deepStrictEqual(await pageRows(page), expected);
    assert.strictEqual(await count(page), expected.length);
    await page.screenshot({ path: path.join(shots, 'search-report.png'), fullPage: true });

    // The start page links the OpenSearch description.
    await page.goto(tovak.url('/'));
    assert.strictEqual(await page.getAttribute('link[rel=search]', 'href'), '/opensearch.xml');
    await page.screenshot({ path: path.join(shots, 'index.png'), fullPage: true });
    assert.deepStrictEqual(events, []);
  } finally {
    await page.close();
  }
});

test('sorting by two columns and toggling the order', async () => {
  const page = await browser.newPage();
  try {
    await searchAsUser(page, 'report');
    const arrow = async (heading) => page.$eval(`table.results th:has(a:text-is("${heading}")) img.arrow`,
      (img) => img.getAttribute('src')).catch(() => null);

    await Promise.all([page.waitForNavigation(), page.click('table.results th a:text-is("Size")')]);
    assert.deepStrictEqual(await pageRows(page), dbWalk(4, { mask: 'report' }));
    assert.strictEqual(await arrow('Size'), '../img/arrowdown.gif');

    await Promise.all([page.waitForNavigation(), page.click('table.results th a:text-is("Size")')]);
    assert.deepStrictEqual(await pageRows(page), dbWalk(4, { mask: 'report', desc: true }));
    assert.strictEqual(await arrow('Size'), '../img/arrowup.gif');

    await Promise.all([page.waitForNavigation(), page.click('table.results th a:text-is("File Name")')]);
    assert.deepStrictEqual(await pageRows(page), dbWalk(3, { mask: 'report' }));
    assert.strictEqual(await arrow('File Name'), '../img/arrowdown.gif');
    assert.strictEqual(await arrow('Size'), null);

    await Promise.all([page.waitForNavigation(), page.click('table.results th a:text-is("File Name")')]);
    assert.deepStrictEqual(await pageRows(page), dbWalk(3, { mask: 'report', desc: true }));
    assert.strictEqual(await arrow('File Name'), '../img/arrowup.gif');
  } finally {
    await page.close();
  }
});

test('paging forward and back', async () => {
  const page = await browser.newPage();
  try {
    await searchAsUser(page, '.log');
    const all = dbWalk(0, { mask: '.log' });
    assert.strictEqual(all.length, 63);
    assert.strictEqual(await count(page), 63);
    assert.deepStrictEqual(await pageRows(page), all.slice(0, 50));
    assert.match(await page.textContent('body'), /Page\s*1\s*from\s*2/);

    await Promise.all([page.waitForNavigation(), page.locator('a:text-is("Next>")').first().click()]);
    assert.deepStrictEqual(await pageRows(page), all.slice(50));
    assert.match(await page.textContent('body'), /Page\s*2\s*from\s*2/);
    await page.screenshot({ path: path.join(shots, 'search-page2.png'), fullPage: true });

    await Promise.all([page.waitForNavigation(), page.locator('a:text-is("<Prev")').first().click()]);
    assert.deepStrictEqual(await pageRows(page), all.slice(0, 50));

    await Promise.all([page.waitForNavigation(), page.locator('a:text-is("2")').first().click()]);
    assert.deepStrictEqual(await pageRows(page), all.slice(50));
  } finally {
    await page.close();
  }
});

test('copy path works on plain http (no secure context)', async () => {
  const { chromium } = require('playwright-core');
  // A name that is not loopback makes the page an insecure context, as on a LAN.
  const lanBrowser = await chromium.launch({
    executablePath: process.env.TOVAK_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--host-resolver-rules=MAP tovak.lan 127.0.0.1'],
  });
  try {
    const context = await lanBrowser.newContext();
    const page = await context.newPage();
    await page.goto(`http://tovak.lan:${tovak.port}/`);
    assert.strictEqual(await page.evaluate(() => window.isSecureContext), false);
    await page.fill('input[name=mask]', 'budget');
    await Promise.all([page.waitForNavigation(), page.click('input[name=search]')]);
    const button = page.locator('table.results tr.row button.copy').first();
    const expected = '\\\\FILESERVER\\Public\\Reports\\budget #1 100%.xlsx';
    assert.strictEqual(await button.getAttribute('data-path'), expected);
    await button.click();
    await page.waitForSelector('button.copy.done');
    // Read the clipboard back through the page: paste into a text area.
    const pasted = await page.evaluate(() => {
      const area = document.createElement('textarea');
      document.body.appendChild(area);
      area.focus();
      document.execCommand('paste');
      return area.value;
    });
    let text = pasted;
    if (!text) {
      // Chromium lets a page paste only with the permission; a loopback page
      // (a secure context) of the same browser reads the same clipboard.
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${tovak.port}` });
      const reader = await context.newPage();
      await reader.goto(tovak.url('/f_blank.html'));
      text = await reader.evaluate(() => navigator.clipboard.readText());
    }
    assert.strictEqual(text, expected);
  } finally {
    await lanBrowser.close();
  }
});

test('hostile masks and file names are shown as typed and run nothing', async () => {
  const page = await browser.newPage();
  const events = h.watchScripts(page);
  try {
    for (const mask of ['"><script>alert(11)</script>', "'><img src=x onerror=alert(12)>", 'x" onfocus="alert(13)" autofocus="']) {
      await searchAsUser(page, mask);
      assert.strictEqual(await page.inputValue('form[name=s_f] input[name=mask]'), mask);
      assert.strictEqual(await page.$eval('form[name=f] input[name=mask]', (i) => i.value), mask);
    }
    await searchAsUser(page, 'onerror');
    const names = (await pageRows(page)).map((r) => r[2]);
    assert.deepStrictEqual(names, [HOSTILE_NAME]);
    await searchAsUser(page, "it's");
    assert.deepStrictEqual((await pageRows(page)).map((r) => r[2]), ["it's here.txt"]);
    assert.strictEqual(await page.locator('img[src=x]').count(), 0);
    assert.deepStrictEqual(events, []);
  } finally {
    await page.close();
  }
});

test('one station chosen in any case; the JSON API and its errors', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(tovak.url('/'));
    await page.fill('input[name=mask]', 'report');
    await page.selectOption('select[name=stations]', 'PC-7');
    await Promise.all([page.waitForNavigation(), page.click('input[name=search]')]);
    assert.deepStrictEqual((await pageRows(page)).map((r) => r[0]), ['PC-7']);

    const api = await tovak.get('/api/search?q=report&sort=size&desc=1&per_page=3');
    assert.strictEqual(api.status, 200);
    assert.match(api.headers.get('content-type'), /^application\/json/);
    const json = JSON.parse(api.text);
    const walk = dbWalk(4, { mask: 'report', desc: true });
    assert.strictEqual(json.count, walk.length);
    assert.strictEqual(json.page, 0);
    assert.deepStrictEqual(json.items.map((i) => [i.station, i.folder, i.name]), walk.slice(0, 3));
    const item = json.items.find((i) => i.name !== '.');
    assert.match(item.modified, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.strictEqual(item.path, `\\\\${item.station}\\${item.folder}\\${item.name}`);

    const lower = JSON.parse((await tovak.get('/api/search?q=report&station=pc-7')).text);
    assert.deepStrictEqual([...new Set(lower.items.map((i) => i.station))], ['PC-7']);

    for (const bad of ['sort=colour', 'page=-1', 'per_page=0', 'files=maybe', 'nosuch=1']) {
      const answer = await tovak.get(`/api/search?q=x&${bad}`);
      assert.strictEqual(answer.status, 400, bad);
      assert.ok(JSON.parse(answer.text).error, bad);
    }
    const xml = await tovak.get('/opensearch.xml');
    assert.strictEqual(xml.status, 200);
    assert.match(xml.text, /template="http:\/\/127\.0\.0\.1:\d+\/search\.html\?mask=\{searchTerms\}/);
  } finally {
    await page.close();
  }
});
