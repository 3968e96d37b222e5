// admin.html in a real browser: the person at a computer chooses which of
// its shares are searched, with an account the computer's server lets open
// its administrative share (or the shares changed). The service preselects
// the computer by the system's reverse lookup of the client's address, fed
// here by a hosts file only the service sees; that name alone authorises
// nothing, and names that are not computer names get nothing.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const skip = !h.canMountHosts && 'needs root and a mount namespace for a private hosts file';

// A fresh browser context opens fresh connections: the name is looked up per connection.
async function openAs(tovak, hostsLine) {
  tovak.setHosts(hostsLine ? `${hostsLine}\n` : '');
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(tovak.url('/admin.html'));
  return page;
}

test('a computer chooses its own shares on admin.html', { skip }, async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: { 'report.doc': 10 }, music: { 'song.mp3': 20 }, photos: {} } },
    sections: { PC1: { dirs: 'all', user: 'office\\backup' } },
    hosts: '',
  });
  // The account PC1's server lets open its administrative share.
  fs.writeFileSync(path.join(tovak.network, 'OFFICE', 'PC1', '.tovak-users.ADMIN$'), 'OFFICE\\it-admin:adm-pass\n');
  try {
    // The name the address looks up to is not enough to change anything.
    const bare = await openAs(tovak, '127.0.0.1 pc1 localhost');
    const untouched = tovak.ini();
    await bare.uncheck('input[name=seldocs]');
    await Promise.all([bare.waitForNavigation(), bare.click('input[value=Save]')]);
    assert.match(await bare.textContent('body'), /Give an account that may open the station's administrative share/);
    assert.strictEqual(tovak.ini(), untouched);
    await bare.context().close();

    const page = await openAs(tovak, '127.0.0.1 pc1 localhost');
    const events = h.watchScripts(page);
    assert.strictEqual(await page.title(), 'TOVAK - Administration');
    assert.match(await page.textContent('body'), /Administration for PC1/);
    // Every enumerated share is listed, checked as "all" says; the stored account is not shown.
    const boxes = await page.$$eval('input[type=checkbox]', (b) => b.map((x) => [x.name, x.checked]));
    assert.deepStrictEqual(boxes.sort(), [['seldocs', true], ['selmusic', true], ['selphotos', true]]);
    assert.doesNotMatch(await page.content(), /backup/);
    assert.strictEqual(await page.inputValue('input[name=name]'), '');
    assert.strictEqual(await page.inputValue('input[name=pass]'), '');
    // Both logos of the bar load (they are the program's own images).
    assert.deepStrictEqual(await page.$$eval('img', (images) => images.map((i) => i.complete && i.naturalWidth > 0)),
                           [true, true]);
    await h.shot(page, 'admin.png');

    // The list: music only, and a share this computer does not have, slipped into the form.
    await page.uncheck('input[name=seldocs]');
    await page.uncheck('input[name=selphotos]');
    assert.ok(await page.isChecked('input[type=radio][value="2"]'), 'the list button follows the boxes');
    await page.evaluate(() => {
      const extra = document.createElement('input');
      extra.type = 'hidden'; extra.name = 'selC$'; extra.value = 'ON';
      document.forms.f.insertBefore(extra, document.forms.f.firstChild);
    });
    await page.fill('input[name=name]', 'office\\scanner');
    await page.fill('input[name=pass]', 'se cret');
    await page.fill('input[name=admin_account]', 'OFFICE\\it-admin');
    await page.fill('input[name=admin_pass]', 'adm-pass');
    await Promise.all([page.waitForNavigation(), page.click('input[value=Save]')]);
    const ini = tovak.ini();
    assert.match(ini, /\[PC1\]\r\n(?:[^[]*\r\n)?dirs=music\r\n/);
    assert.match(ini, /user=office\\scanner\r\n/);
    assert.doesNotMatch(ini, /se cret/);  // the password is kept, not in clear
    assert.deepStrictEqual(await page.$$eval('input[type=checkbox]', (b) => b.filter((x) => x.checked).map((x) => x.name)),
                           ['selmusic']);
    assert.doesNotMatch(await page.content(), /scanner|se cret|adm-pass/);
    assert.match(await page.textContent('body'), /The settings of PC1 were saved\./);
    assert.deepStrictEqual(events, []);
    await page.context().close();

    // Nothing: every box off, stored as "none".
    const again = await openAs(tovak, '127.0.0.1 PC1 localhost');
    await again.check('input[type=radio][value="1"]');
    await again.fill('input[name=admin_account]', 'it-admin');
    await again.fill('input[name=admin_pass]', 'adm-pass');
    await Promise.all([again.waitForNavigation(), again.click('input[value=Save]')]);
    assert.match(tovak.ini(), /dirs=none\r\n/);
    assert.match(tovak.ini(), /user=office\\scanner\r\n/);  // the empty box keeps the account it hides
    await again.context().close();
  } finally {
    await tovak.stop();
  }
});

test('admin.html refuses names that are not computer names', { skip }, async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: { 'a.txt': 1 } }, GENERAL: { docs: {} } },
    general: { user: 'admin', password: 'pw' },
    hosts: '',
  });
  try {
    const before = tovak.ini();
    // "GENERAL" in any case would write the administrator's log-in; no name at
    // all leaves the dotted address; a domain name is not a computer name.
    for (const [line, shown] of [['127.0.0.1 GENERAL localhost', 'GENERAL'], ['127.0.0.1 general localhost', 'GENERAL'],
                                 ['', '127.0.0.1'], ['127.0.0.1 LOCALHOST', 'LOCALHOST'],
                                 ['127.0.0.1 12345 localhost', '12345']]) {
      const page = await openAs(tovak, line);
      const text = await page.textContent('body');
      assert.match(text, new RegExp(`Administration for ${shown.replace(/\./g, '\\.')}`), line);
      assert.match(text, /is not a computer name; its shares cannot be chosen here/, line);
      assert.strictEqual(await page.locator('form[name=f]').count(), 0, line);
      // A post made by hand acts on nothing either.
      const answer = await page.evaluate(async () => (await fetch('/admin.html', {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: 'scan_type=2&seldocs=ON&name=intruder&pass=x&proc=1' })).status);
      assert.strictEqual(answer, 200, line);
      assert.strictEqual(tovak.ini(), before, line);
      await page.context().close();
    }
    // The right name, but a command sent by GET or from no page of ours changes nothing.
    tovak.setHosts('127.0.0.1 PC1 localhost\n');
    await tovak.get('/admin.html?scan_type=0&name=x&proc=1');
    await tovak.post('/admin.html', { scan_type: '0', name: 'x', pass: '', proc: '1' },
                     { Origin: 'http://attacker.example' });
    assert.strictEqual(tovak.ini(), before);
  } finally {
    await tovak.stop();
  }
});
