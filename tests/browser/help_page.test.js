// The help page: its screenshots load, it describes the language as it is
// (a star at both ends of every word), and every example mask it gives finds
// the name it names on the demo network (scripts/make-demo-network).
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
    const examples = await page.$$eval('td.example', (cells) => cells.map((c) => [c.textContent,
      c.parentElement.querySelector('td.instance')?.textContent || '']));
    assert.ok(examples.length >= 10, examples.join(' | '));
    const tovakDb = process.env.TOVAK_DB_BIN || path.join(h.repoRoot, 'build', 'linux', 'tovak-db');
    for (const [mask, instance] of examples) {
      const out = childProcess.execFileSync(tovakDb, ['walk', path.join(tovak.folder, 'DB Files'), '--index', '0',
        '--mask', mask, '--files', '--folders'], { maxBuffer: 64 << 20 }).toString();
      const names = out.split('\n').filter((l) => l).map((l) => l.split('\t')[2]);
      assert.ok(names.length > 0, `"${mask}" finds nothing`);
      if (instance) assert.ok(names.includes(instance), `"${mask}" does not find "${instance}"`);
    }
    // The language as it is: no word must match a whole name, and the port is
    // said to be set where it is set.
    const text = await page.textContent('body');
    assert.ok(!/must match the whole name/.test(text));
    assert.ok(/\*\.pdf finds every name that contains "\.pdf", report\.pdf but also report\.pdf\.bak/.test(text), text);
    assert.ok(/serverport/.test(text) && !/Server port:/.test(text));
    assert.deepStrictEqual(events, []);
  } finally {
    await browser.close();
    await tovak.stop();
  }
});
