// The station, scan and settings pages in a real browser: switching a
// station off and on from the list, choosing a list of shares and seeing
// the next scan walk only those, watching a rescan of one station on the
// progress page until its result line, and saving the general settings
// without edits.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const shots = path.join(h.repoRoot, 'build', 'screenshots');
fs.mkdirSync(shots, { recursive: true });

// A frame's title, empty while it navigates.
async function titleOf(frame) {
  try { return await frame.title(); } catch { return ''; }
}

async function bodyOf(frame) {
  try { return { text: await frame.textContent('body'), html: await frame.content() }; } catch { return { text: '', html: '' }; }
}

async function logIn(tovak, page) {
  await page.goto(tovak.url('/sadmin.html'));
  await page.fill('input[name=user_name]', 'admin');
  await page.fill('input[name=user_pass]', 'pw');
  await Promise.all([page.waitForNavigation(), page.click('input[name=B1]')]);
  return h.frame(page, 'contents');
}

test('a station is switched off and on from the list, then scanned by a list of shares', async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: { 'report.doc': 10 }, music: { 'song.mp3': 20 } } },
    general: { user: 'admin', password: 'pw' },
  });
  const page = await browser.newPage();
  page.setViewportSize({ width: 1100, height: 800 });
  try {
    const contents = await logIn(tovak, page);
    await contents.click('text=STATIONS:');
    const main = page.frame({ name: 'main' });
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - Stations', 10000, 'station list');
    await page.screenshot({ path: path.join(shots, 'f_allstations.png') });
    // Each click submits the navigation frame (which writes the change) and reloads the list.
    await main.click('input[type=checkbox][name=PC1]');
    await h.waitFor(() => /dirs\s*=\s*none/.test(tovak.ini()), 10000, 'PC1 switched off');
    await main.click('input[value="2"][name=show_selected_only]');
    await h.waitFor(async () => (await bodyOf(main)).text.includes('PC1'), 10000, 'PC1 among the disabled');
    await main.click('input[value="0"][name=show_selected_only]');
    await h.waitFor(async () => { try { return !(await main.isChecked('input[type=checkbox][name=PC1]', { timeout: 500 })); } catch { return false; } },
      10000, 'list reloaded');
    await main.click('input[type=checkbox][name=PC1]');
    await h.waitFor(() => /dirs\s*=\s*all/.test(tovak.ini()), 10000, 'PC1 switched on');

    // The station's page: scan by list, only "music".
    // Enabling a station opens its page in the work area (the navigation does it).
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - station preferences', 10000, 'station page');
    await main.check('input[name=scan_type][value="2"]');
    await main.uncheck('input[name=seldocs]');
    await main.check('input[name=selmusic]');
    // "music" made private: its items are found by the signed-in administrator only.
    assert.strictEqual(await main.inputValue('select[name=vismusic]'), '');
    await main.selectOption('select[name=vismusic]', 'private');
    await main.click('input[value=Save]');
    await h.waitFor(() => /dirs\s*=\s*music/.test(tovak.ini()), 10000, 'list of shares saved');
    assert.match(tovak.ini(), /private_shares\s*=\s*music/);
    // The page shown after the save holds the choice (the markup, not the live selection).
    await h.waitFor(async () => {
      try { return await main.$eval('select[name=vismusic] option[value=private]', (o) => o.defaultSelected); } catch { return false; }
    }, 10000, 'the choice shown after the save');
    await page.screenshot({ path: path.join(shots, 'f_station.png') });

    // Rescan the station and watch the progress page until the result line.
    await main.click('text=Rescan station');
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - scanning in process', 10000, 'scan page');
    await h.waitFor(async () => {
      const { text, html } = await bodyOf(main);
      return /scanning process/i.test(text) && !/started\s*$/.test(text.trim()) && html.length > 0 &&
        !html.includes('setTimeout');
    }, 60000, 'scan result line');
    await page.screenshot({ path: path.join(shots, 'f_scan.png') });
    const log = tovak.file('scan.log');
    assert.match(log, /music/);
    assert.doesNotMatch(log, /\\docs/);

    // The administrator's session finds the private share's song; a browser
    // that is not signed in finds nothing, on the API and on the result page.
    const count = async (request) => (await (await request.get(tovak.url('/api/search?q=song'))).json()).count;
    await h.waitFor(async () => (await count(page.request)) === 1, 10000, 'the administrator finds the song');
    const stranger = await browser.newPage();
    try {
      assert.strictEqual(await count(stranger.request), 0);
      await stranger.goto(tovak.url('/search.html?mask=song&is_files=1&is_folders=1'));
      const text = await stranger.textContent('body');
      assert.match(text.replace(/\u00a0/g, ' '), /Search results: 0 entries/);
      assert.doesNotMatch(text, /song\.mp3/);
    } finally {
      await stranger.close();
    }
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('saving the settings pages without edits leaves Tovak.ini as it was', async () => {
  const tovak = await h.startTovak({
    general: { user: 'admin', password: 'pw', exts: '*.doc <b> & "x"', bymask: 'Müller & Söhne',
               nofications_scan_recipients: 'a@x%0D%0Ab@y', mail_address: 'me@x', mail_hostname: 'h',
               mail_port: '25' },
  });
  const page = await browser.newPage();
  page.setViewportSize({ width: 1100, height: 900 });
  try {
    const contents = await logIn(tovak, page);
    const before = tovak.ini();
    for (const [link, title, shot] of [['GENERAL', 'TOVAK - General preferences', 'f_general.png'],
      ['NOTIFICATIONS', 'TOVAK - Notification preferences', 'f_notifications.png'],
      ['MAIL', 'TOVAK - Mail Server preferences', 'f_mailserver.png']]) {
      await contents.click(`a:has-text("${link}")`);
      const main = page.frame({ name: 'main' });
      await h.waitFor(async () => (await titleOf(main)) === title, 10000, title);
      await page.screenshot({ path: path.join(shots, shot) });
      await main.click('input[value=Save]');
      await h.waitFor(async () => (await titleOf(main)) === title, 10000, title + ' after Save');
      assert.strictEqual(tovak.ini(), before, title);
    }
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('a station found by the station search is added, listed and described', async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: { 'a.doc': 1 } } },
    general: { user: 'admin', password: 'pw', scanpolicy: 'all' },
  });
  // A computer that the enumeration has not brought in.
  h.makeFolderNetwork(tovak.network, { NEWPC: { projects: { 'plan.txt': 5 }, 'C$': {} } });
  const page = await browser.newPage();
  page.setViewportSize({ width: 1100, height: 800 });
  try {
    const contents = await logIn(tovak, page);
    await contents.click('text=STATIONS:');
    const main = page.frame({ name: 'main' });
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - Stations', 10000, 'station list');
    await main.fill('input[name=newstation]', 'newpc');
    await main.click('a:text-is("Search")');
    await h.waitFor(async () => (await bodyOf(main)).text.includes('Add\u00a0new\u00a0found\u00a0station\u00a0"NEWPC"'),
      30000, 'the offer to add NEWPC');
    assert.match(tovak.file('scan.log'), /NEWPC/);
    assert.doesNotMatch(tovak.ini(), /\[NEWPC\]/);
    await h.shot(page, 'f_scan-found.png');
    await main.click('a:has-text("Add")');
    await h.waitFor(() => /\[NEWPC\]\r\n/.test(tovak.ini()), 10000, 'the section of NEWPC');
    assert.match(tovak.ini(), /\[NEWPC\]\r\n(?:[^[]*\r\n)?dirs=all\r\n/);
    // The work area shows the new station's page; the list has it.
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - station preferences' &&
      (await bodyOf(main)).text.includes('Administration for NEWPC'), 10000, 'the page of NEWPC');
    await h.waitFor(async () => (await h.frame(page, 'contents')).locator('a:text-is("NEWPC")').count()
      .then((n) => n === 1).catch(() => false), 10000, 'NEWPC in the menu');
    await contents.click('text=STATIONS:');
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - Stations' &&
      (await bodyOf(main)).text.includes('NEWPC'), 10000, 'NEWPC in the list');
    assert.ok(await main.isChecked('input[type=checkbox][name=NEWPC]'));

    // Searching for it again says it is there already.
    await main.fill('input[name=newstation]', 'NewPC');
    await main.click('a:text-is("Search")');
    await h.waitFor(async () => /already.present.within.enumerated.stations/.test((await bodyOf(main)).text),
      30000, 'already present');

    // Its details: the account and the shares as the list makes them.
    await main.evaluate(() => {
      const f = document.createElement('form');
      f.method = 'post'; f.action = 'f_station.html';
      f.innerHTML = '<input type="hidden" name="station" value="NEWPC">';
      document.body.appendChild(f); f.submit();
    });
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - station preferences', 10000, 'station page');
    await main.check('input[name=scan_type][value="2"]');
    await main.uncheck('input[name="selC$"]');
    await main.fill('input[name=name]', 'office\\scan');
    await main.fill('input[name=pass]', 'pa<ss>');
    await main.click('input[value=Save]');
    await h.waitFor(() => /dirs=projects\r\n/.test(tovak.ini()), 10000, 'list saved');
    // The list page carries the form that opens a station's details.
    await contents.click('text=STATIONS:');
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - Stations', 10000, 'station list');
    await main.evaluate(() => {
      document.forms.fabout.station.value = 'NEWPC';
      document.forms.fabout.submit();
    });
    await h.waitFor(async () => (await bodyOf(main)).text.includes('About Station NEWPC'), 10000, 'about page');
    await h.shot(page, 'f_aboutstation.png');
    const rows = await main.$$eval('form[name=fabout] tr', (trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent.replace(/\u00a0/g, ' ').trim())));
    assert.deepStrictEqual(rows, [['User:', 'office\\scan'], ['Password:', '********'],
      ['Shared folder:', 'Enable/disable for scanning'], ['C$', 'disabled'], ['projects', 'enabled']]);
    assert.doesNotMatch(await main.content(), /pa&lt;ss|pa<ss/);
  } finally {
    await page.close();
    await tovak.stop();
  }
});
