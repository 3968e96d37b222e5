// The administration area in a real browser: log-in, the frames and their
// hidden navigation forms, the log page, Clear log, hostile names and
// fields, and commands from other sites or by GET that must change nothing.
'use strict';

const assert = require('node:assert');
const http = require('node:http');
const { test, before, after } = require('node:test');
const h = require('./harness');

const HOSTILE = [
  '"><script>alert(1)</script>',
  "'><img src=x onerror=alert(2)>",
  "X');alert(3);//",
  'Y" onmouseover="alert(4)',
];

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

async function loggedInFrameset(tovak, page) {
  await page.goto(tovak.url('/sadmin.html'));
  await page.fill('input[name=user_name]', 'admin');
  await page.fill('input[name=user_pass]', 'pa ss"word');
  await Promise.all([page.waitForNavigation(), page.click('input[name=B1]')]);
  assert.strictEqual(await page.title(), 'TOVAK - Administration');
  return h.frame(page, 'contents');
}

test('log in with a wrong, then the right password', async () => {
  const tovak = await h.startTovak({ general: { user: 'admin', password: 'pa ss"word' } });
  const page = await browser.newPage();
  try {
    await page.goto(tovak.url('/sadmin.html'));
    assert.strictEqual(await page.title(), 'Welcome to TOVAK');
    // A protected page asked for directly sends the whole window to the log-in.
    await page.goto(tovak.url('/f_logs.html'));
    await page.waitForURL(/sadmin\.html$/);
    assert.strictEqual(await page.title(), 'Welcome to TOVAK');

    for (const wrong of ['pa ss"Word', 'pa ss', '']) {
      await page.fill('input[name=user_name]', 'admin');
      await page.fill('input[name=user_pass]', wrong);
      await Promise.all([page.waitForNavigation(), page.click('input[name=B1]')]);
      assert.strictEqual(await page.title(), 'Welcome to TOVAK', wrong);
      assert.strictEqual(await page.locator('frameset').count(), 0);
    }
    const contents = await loggedInFrameset(tovak, page);
    await contents.waitForSelector('text=LOGS:');
    for (const name of ['banner', 'contents', 'main', 'footer']) assert.ok(page.frame({ name }), name);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('the frames navigate through their hidden forms', async () => {
  const tovak = await h.startTovak({
    general: { user: 'admin', password: 'pa ss"word' },
    stations: { FILESERVER: { Docs: { 'a.txt': 5 } }, RECEPTION: { Scans: { 'b.pdf': 7 } } },
  });
  const page = await browser.newPage();
  const posts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') posts.push(`${new URL(request.url()).pathname} ${request.postData()}`);
  });
  try {
    const contents = await loggedInFrameset(tovak, page);
    const main = await h.frame(page, 'main');

    await contents.click('text=SCAN');
    await main.waitForSelector('text=Log scan (on):');
    assert.strictEqual(await main.title(), 'TOVAK - Event log');
    assert.match(posts.at(-1), /^\/f_logs\.html log_num=1$/);

    await contents.click('text=ERROR');
    await main.waitForSelector('text=Log error (on):');

    // A station of the menu posts its name to the station page in the work area.
    await contents.click('a:text-is("RECEPTION")');
    await h.waitFor(() => posts.some((p) => p === '/f_station.html station=RECEPTION'), 10000, 'station post');

    // The caption's Help goes to the help page in the whole window (a plain
    // link: the caption runs no script).
    const banner = await h.frame(page, 'banner');
    await Promise.all([page.waitForNavigation(), banner.click('text=Help')]);
    assert.strictEqual(await page.title(), 'Tovak - Help');
    assert.match(page.url(), /\/f_help\.html$/);

    // The help page's Search returns to the start page.
    await Promise.all([page.waitForNavigation(), page.click('a:text-is("Search")')]);
    assert.match(page.url(), /\/index\.html$/);
    assert.match(posts.at(-1), /^\/index\.html srh_num=$/);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('a log page: 100 lines a page, colours, paging and Clear log', async () => {
  const tovak = await h.startTovak({});
  const page = await browser.newPage();
  try {
    const lines = [];
    for (let i = 1; i <= 230; i++) {
      lines.push(i === 7 ? 'Mail sending failed: no answer' : i === 8 ? 'warning: retry' : `mail line ${i}`);
    }
    lines.push('<b>not bold</b> & "quoted"');
    tovak.writeFile('mails.log', lines.map((l) => `${l} \r\n`).join(''));

    await page.goto(tovak.url('/f_content.html'));  // the administration is open
    const [response] = await Promise.all([page.waitForNavigation(), page.evaluate(() => {
      document.forms.ff.target = '_self';
      document.forms.ff.log_num.value = 4;
      document.forms.ff.submit();
    })]);
    assert.strictEqual(response.status(), 200);
    assert.strictEqual(await page.title(), 'TOVAK - Event log');
    const rows = () => page.$$eval('font[size="1"][color]',
      (fonts) => fonts.map((f) => [f.getAttribute('color'), f.textContent.trimEnd()]));
    let shown = await rows();
    assert.strictEqual(shown.length, 100);
    assert.deepStrictEqual(shown[0], ['#000000', '\u00a0mail line 1']);
    assert.deepStrictEqual(shown[6], ['#820000', '\u00a0Mail sending failed: no answer']);
    assert.deepStrictEqual(shown[7], ['#000082', '\u00a0warning: retry']);
    assert.match(await page.textContent('body'), /Page 1 from 3/);

    await Promise.all([page.waitForNavigation(), page.click('a:text-is("3")')]);
    shown = await rows();
    assert.strictEqual(shown.length, 31);
    assert.strictEqual(shown[0][1], '\u00a0mail line 201');
    assert.strictEqual(shown[30][1], '\u00a0<b>not bold</b> & "quoted"');  // shown as written
    assert.match(await page.textContent('body'), /Page 3 from 3/);

    await Promise.all([page.waitForNavigation(), page.click('input[value="Clear log"]')]);
    assert.match(await page.textContent('body'), /log empty/);
    assert.strictEqual(tovak.file('mails.log'), '');
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('hostile station names and posted fields stay text and run no script', async () => {
  const sections = {};
  for (const name of HOSTILE) sections[name] = { dirs: 'all' };
  const tovak = await h.startTovak({ sections });
  const page = await browser.newPage();
  const events = h.watchScripts(page);
  const posts = [];
  page.context().on('request', (request) => {
    if (request.method() === 'POST') posts.push([new URL(request.url()).pathname, request.postData()]);
  });
  try {
    await page.goto(tovak.url('/f_content.html'));
    const names = await page.$$eval('a', (links) => links.map((a) => a.textContent));
    for (const name of HOSTILE) assert.ok(names.includes(name), `menu shows ${name} as typed`);
    for (const name of HOSTILE) {
      await page.click(`a:text-is(${JSON.stringify(name)})`);
      await h.waitFor(() => posts.some(([p, body]) => p === '/f_station.html' &&
        new URLSearchParams(body).get('station') === name), 10000, `station post of ${name}`);
    }

    // A posted station name comes back through the page's script unchanged.
    for (const name of HOSTILE) {
      await page.evaluate((n) => {
        document.forms.wf.target = '_self';
        document.forms.wf.station.value = n;
        document.forms.wf.add.value = 'true';
        document.forms.wf.submit();
      }, name);
      await h.waitFor(() => posts.some(([p, body]) => p === '/f_station.html' &&
        new URLSearchParams(body).get('station') === name.toUpperCase()), 10000, `opened ${name}`);
    }

    // Log lines carrying payloads.
    tovak.writeFile('service.log', HOSTILE.map((l) => `${l} \r\n`).join(''));
    await page.goto(tovak.url('/f_content.html'));
    await Promise.all([page.waitForNavigation(), page.evaluate(() => {
      document.forms.ff.target = '_self';
      document.forms.ff.log_num.value = 3;
      document.forms.ff.submit();
    })]);
    const shown = await page.$$eval('font[size="1"][color]', (fonts) => fonts.map((f) => f.textContent.slice(1, -1)));
    assert.deepStrictEqual(shown, HOSTILE);
    assert.deepStrictEqual(events, []);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

// A web site of another origin whose page fires commands at Tovak.
function startAttacker(target) {
  const forms = [
    ['/f_content.html', { add: 'delete', station: 'RECEPTION' }],
    ['/f_content.html', { add: 'false', station: 'FILESERVER' }],
    ['/f_content.html', { add: 'delete', station: 'GENERAL' }],
    ['/f_content.html', { RESCAN: '1' }],
    ['/f_content.html', { REENUMERATE: '1' }],
    ['/f_logs.html', { ERASE: '1', log_num: '3' }],
    ['/f_logs.html', { ERASE: '1', log_num: '1' }],
  ];
  const links = [
    '/f_content.html?add=delete&station=RECEPTION',
    '/f_content.html?RESCAN=1',
    '/f_logs.html?ERASE=1&log_num=3',
  ];
  let html = '<html><body>';
  forms.forEach(([action, fields], i) => {
    html += `<iframe name="t${i}"></iframe><form id="f${i}" method="post" target="t${i}" action="${target}${action}">`;
    for (const [k, v] of Object.entries(fields)) html += `<input type="hidden" name="${k}" value="${v}">`;
    html += '</form>';
  });
  links.forEach((link) => { html += `<img src="${target}${link}">`; });
  html += '<script>';
  forms.forEach((_, i) => { html += `document.getElementById("f${i}").submit();`; });
  html += '</script></body></html>';
  const server = http.createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(html); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('commands from another site, or by GET, change nothing', async () => {
  const tovak = await h.startTovak({
    stations: { FILESERVER: { Docs: { 'a.txt': 5 } }, RECEPTION: { Scans: { 'b.pdf': 7 } } },
  });
  const attacker = await startAttacker(`http://127.0.0.1:${tovak.port}`);
  const page = await browser.newPage();
  try {
    tovak.writeFile('service.log', 'kept line \r\n');
    const ini = tovak.ini();
    const logs = ['service.log', 'scan.log', 'error.log', 'mails.log'].map((name) => [name, tovak.file(name)]);
    const accessBefore = tovak.file('access.log');
    const answered = [];
    page.context().on('requestfinished', (request) => {
      if (request.url().startsWith(tovak.url('/'))) answered.push(`${request.method()} ${request.url()}`);
    });
    page.context().on('requestfailed', (request) => {
      if (request.url().startsWith(tovak.url('/'))) answered.push(`failed ${request.method()} ${request.url()}`);
    });
    await page.goto(`http://127.0.0.1:${attacker.address().port}/`);
    await h.waitFor(() => answered.length >= 10, 20000, 'every command to reach Tovak')
      .catch((e) => { throw new Error(`${e.message}: ${answered.join(', ')}`); });

    // Typed into the address bar on the same host: a GET acts on nothing either.
    await page.goto(tovak.url('/f_content.html?add=delete&station=FILESERVER&RESCAN=1'));
    await page.goto(tovak.url('/f_logs.html?ERASE=1&log_num=2'));

    assert.strictEqual(tovak.ini(), ini);
    for (const [name, text] of logs) assert.strictEqual(tovak.file(name), text, name);
    assert.ok(tovak.file('access.log').startsWith(accessBefore), 'access.log kept');
    // The same commands from our own page do act (the gate is not simply shut).
    await page.goto(tovak.url('/f_content.html'));
    await page.evaluate(() => {
      document.forms.wf.target = '_self';
      document.forms.wf.station.value = 'RECEPTION';
      document.forms.wf.add.value = 'false';
      document.forms.wf.submit();
    });
    await h.waitFor(() => /\[RECEPTION\]\r\n(?:.*\r\n)*?dirs=none/.test(tovak.ini()), 10000, 'dirs=none');
  } finally {
    await page.close();
    attacker.close();
    await tovak.stop();
  }
});
