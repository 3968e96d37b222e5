// The Windows build under wine answers the same pages. Its system code page
// is 1252: an administrator "Jürgen" kept in that code page logs in; a
// station "MÜLLER-PC" (kept in UTF-8 like every station name) shows in the
// menu, gets the account "Jürgen" and a list of shares on its page, shows in
// the list and its details, and is disabled and deleted through the menu; the
// mail server's account "Jürgen" is saved and shown back.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

const exe = process.env.TOVAK_WINDOWS_BIN || path.join(h.repoRoot, 'build', 'windows', 'Tovak.exe');
// Tovak.ini is written byte for byte as latin1: this is how the UTF-8 bytes of a
// station name get into it.
const utf8Bytes = (text) => Buffer.from(text, 'utf8').toString('latin1');

test('the Windows build answers the pages; code page 1252 names', { skip: !fs.existsSync(exe) && 'no Windows build' }, async () => {
  const station = 'MÜLLER-PC';
  const tovak = await h.startTovak({
    wine: true,
    binary: exe,
    general: { user: 'Jürgen', password: 'Grüße' },  // the system code page (1252)
    sections: { [utf8Bytes(station)]: { dirs: 'all' }, RECEPTION: { dirs: 'all' } },
  });
  const browser = await h.launchBrowser();
  try {
    const page = await browser.newPage();
    for (const [url, title] of [['/f_help.html', 'Tovak - Help'], ['/f_caption.html', 'TOVAK - Administration'],
                                ['/sadmin.html', 'Welcome to TOVAK']]) {
      await page.goto(tovak.url(url));
      assert.strictEqual(await page.title(), title, url);
    }
    await page.fill('input[name=user_name]', 'Jürgen');
    await page.fill('input[name=user_pass]', 'Grüße');
    await Promise.all([page.waitForNavigation(), page.click('input[name=B1]')]);
    assert.strictEqual(await page.title(), 'TOVAK - Administration');
    const contents = await h.frame(page, 'contents');
    await contents.waitForSelector(`a:text-is("${station}")`);

    const ini = () => fs.readFileSync(path.join(tovak.folder, 'Tovak.ini')).toString('utf8');
    // Bytes of the system code page read one for one: "Jürgen" in 1252 reads back as "Jürgen".
    const iniCodePage = () => fs.readFileSync(path.join(tovak.folder, 'Tovak.ini')).toString('latin1');
    const main = await h.frame(page, 'main');
    const titleOf = async () => { try { return await main.title(); } catch { return ''; } };

    // The station's page: its account and a list of its shares, saved and shown back.
    h.makeFolderNetwork(tovak.network, { [station]: { Daten: { 'Bericht.doc': 3 }, Musik: {} } });
    await contents.click(`a:text-is("${station}")`);
    await h.waitFor(async () => (await titleOf()) === 'TOVAK - station preferences', 30000, 'the station page');
    await main.waitForSelector(`text=Administration for ${station}`);
    await main.check('input[name=scan_type][value="2"]');
    await main.uncheck('input[name=selMusik]');
    await main.check('input[name=selDaten]');
    await main.fill('input[name=name]', 'Jürgen');
    await main.fill('input[name=pass]', 'Grüße');
    await main.click('input[value=Save]');
    await h.waitFor(() => /dirs=Daten\r\nuser=Jürgen\r\n/.test(iniCodePage()), 30000, 'the station saved');
    await h.waitFor(async () => (await titleOf()) === 'TOVAK - station preferences', 30000, 'the page again');
    assert.strictEqual(await main.inputValue('input[name=name]'), 'Jürgen');
    assert.strictEqual(await main.inputValue('input[name=pass]'), '');
    assert.ok(await main.isChecked('input[name=selDaten]'));

    // The list shows the station; its details show the account.
    await contents.click('text=STATIONS:');
    await h.waitFor(async () => (await titleOf()) === 'TOVAK - Stations', 30000, 'the station list');
    assert.ok(await main.isChecked(`input[type=checkbox][name="${station}"]`));
    await main.evaluate((name) => { document.forms.fabout.station.value = name; document.forms.fabout.submit(); },
                        station);
    await h.waitFor(async () => { try { return (await main.textContent('body')).includes(`About Station ${station}`); }
                                  catch { return false; } }, 30000, 'the details');
    const details = (await main.textContent('body')).replace(/\u00a0/g, ' ');
    assert.match(details, /User:\s*Jürgen/);
    assert.match(details, /Daten\s*enabled/);

    // The mail server: an account with non-ASCII letters saved and shown back.
    await contents.click('a:has-text("MAIL")');
    await h.waitFor(async () => (await titleOf()) === 'TOVAK - Mail Server preferences', 30000, 'the mail page');
    await main.fill('input[name=address]', 'tovak@müller.example');
    await main.fill('input[name=hostname]', 'smtp.example');
    await main.fill('input[name=port]', '25');
    await main.fill('input[name=username]', 'Jürgen');
    await main.fill('input[name=prefix]', 'Grüße von Tovak');
    await main.click('input[value=Save]');
    await h.waitFor(() => iniCodePage().includes('mail_username=Jürgen\r\n'), 30000, 'the mail server saved');
    assert.ok(iniCodePage().includes('mail_prefix=Grüße von Tovak\r\n'));
    await h.waitFor(async () => (await titleOf()) === 'TOVAK - Mail Server preferences', 30000, 'the page again');
    assert.strictEqual(await main.inputValue('input[name=username]'), 'Jürgen');
    assert.strictEqual(await main.inputValue('input[name=prefix]'), 'Grüße von Tovak');
    assert.strictEqual(await main.inputValue('input[name=address]'), 'tovak@müller.example');

    const command = (add) => contents.evaluate(([name, a]) => {
      document.forms.wf.station.value = name;
      document.forms.wf.add.value = a;
      document.forms.wf.submit();
    }, [station, add]);
    await command('false');
    await h.waitFor(() => ini().includes(`[${station}]\r\ndirs=none`), 20000, 'the station disabled');
    await h.waitFor(async () => (await h.frame(page, 'contents')).locator(`a:text-is("${station}")`).count()
      .then((n) => n === 0).catch(() => false), 20000, 'the station gone from the menu');
    await command('delete');
    await h.waitFor(() => !ini().includes(station), 20000, 'the station deleted');
    assert.ok(ini().includes('[RECEPTION]'));
  } finally {
    await browser.close();
    await tovak.stop();
  }
});
