// The Windows build under wine answers the same pages. Its system code page
// is 1252: an administrator "Jürgen" kept in that code page logs in, and a
// station "MÜLLER-PC" (kept in UTF-8 like every station name) shows in the
// menu and is disabled and deleted through it.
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
