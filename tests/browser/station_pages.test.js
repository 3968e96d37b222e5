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
    await h.waitFor(async () => (await main.title()) === 'TOVAK - Stations', 10000, 'station list');
    await page.screenshot({ path: path.join(shots, 'f_allstations.png') });
    await main.uncheck('input[type=checkbox][name=PC1]');
    await h.waitFor(() => /dirs\s*=\s*none/.test(tovak.ini()), 10000, 'PC1 switched off');
    await main.waitForSelector('input[type=checkbox][name=PC1]');
    await main.check('input[type=checkbox][name=PC1]');
    await h.waitFor(() => /dirs\s*=\s*all/.test(tovak.ini()), 10000, 'PC1 switched on');

    // The station's page: scan by list, only "music".
    await main.click('a:text("PC1")');
    await h.waitFor(async () => (await main.title()) === 'TOVAK - station preferences', 10000, 'station page');
    await main.check('input[name=scan_type][value="2"]');
    await main.uncheck('input[name=seldocs]');
    await main.check('input[name=selmusic]');
    await Promise.all([main.waitForNavigation(), main.click('input[value=Save]')]);
    assert.match(tovak.ini(), /dirs\s*=\s*music/);
    await page.screenshot({ path: path.join(shots, 'f_station.png') });

    // Rescan the station and watch the progress page until the result line.
    await main.click('text=Rescan station');
    await h.waitFor(async () => (await main.title()) === 'TOVAK - scanning in process', 10000, 'scan page');
    await h.waitFor(async () => /scanning process (has been )?(successfully )?(complete|finish)/i.test(
      await main.textContent('body')) && !(await main.content()).includes('setTimeout'), 60000, 'scan result line');
    await page.screenshot({ path: path.join(shots, 'f_scan.png') });
    const log = tovak.file('scan.log');
    assert.match(log, /music/);
    assert.doesNotMatch(log, /\\docs/);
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
      await h.waitFor(async () => (await main.title()) === title, 10000, title);
      await page.screenshot({ path: path.join(shots, shot) });
      await Promise.all([main.waitForNavigation(), main.click('input[value=Save]')]);
      assert.strictEqual(tovak.ini(), before, title);
    }
  } finally {
    await page.close();
    await tovak.stop();
  }
});
