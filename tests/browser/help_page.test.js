// The help page: its screenshots load, and every example mask it gives finds
// files on the demo network (scripts/make-demo-network, default size).
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const h = require('./harness');

test('help examples find files on the demo network', async () => {
  const tovak = await h.startTovak({ demo: { files: 4000 }, scan: true });
  const browser = await h.launchBrowser();
  try {
    const page = await browser.newPage();
    const events = h.watchScripts(page);
    await page.goto(tovak.url('/f_help.html'));
    assert.strictEqual(await page.title(), 'Tovak - Help');
    const images = await page.$$eval('img', (imgs) => imgs.map((i) => [i.getAttribute('src'), i.complete && i.naturalWidth > 0]));
    for (let n = 1; n <= 6; n++) {
      assert.ok(images.some(([src, loaded]) => src === `../img/Screenshot${n}.gif` && loaded), `Screenshot${n}`);
    }
    const masks = await page.$$eval('td.example', (cells) => cells.map((c) => c.textContent));
    assert.ok(masks.length >= 10, masks.join(' | '));
    const tovakDb = process.env.TOVAK_DB_BIN || path.join(h.repoRoot, 'build', 'linux', 'tovak-db');
    for (const mask of masks) {
      const out = childProcess.execFileSync(tovakDb, ['walk', path.join(tovak.folder, 'DB Files'), '--index', '0',
        '--mask', mask, '--files', '--folders', '--count']).toString();
      assert.ok(Number(out.trim()) > 0, `"${mask}" finds nothing`);
    }
    assert.deepStrictEqual(events, []);
  } finally {
    await browser.close();
    await tovak.stop();
  }
});
