// The settings pages in a real browser: a schedule saved on f_general and the
// scan the service's own schedule then starts at that time; the mask saved
// and applied to every station; the mail server saved on f_mailserver and its
// test mail received by a real SMTP server.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const h = require('./harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

async function titleOf(frame) {
  try { return await frame.title(); } catch { return ''; }
}

// Logs in and opens the settings page behind the menu link `link`.
async function openSettings(tovak, page, link, title) {
  await page.goto(tovak.url('/sadmin.html'));
  await page.fill('input[name=user_name]', 'admin');
  await page.fill('input[name=user_pass]', 'pw');
  await Promise.all([page.waitForNavigation(), page.click('input[name=B1]')]);
  const contents = await h.frame(page, 'contents');
  await contents.click(`a:has-text("${link}")`);
  const main = await h.frame(page, 'main');
  await h.waitFor(async () => (await titleOf(main)) === title, 10000, title);
  return main;
}

const two = (n) => String(n).padStart(2, '0');

test('a daily schedule saved on f_general starts a scan at its time', async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: { 'report.doc': 10 } } },
    general: { user: 'admin', password: 'pw' },
  });
  const page = await browser.newPage();
  try {
    const main = await openSettings(tovak, page, 'GENERAL', 'TOVAK - General preferences');
    // The schedule thread looks every 20 seconds: the time chosen leaves it
    // at least two looks inside the minute, and the scan must not come before.
    let at = new Date();
    if (at.getSeconds() > 30) at = new Date(at.getTime() + 60000);
    const minuteStart = new Date(at.getFullYear(), at.getMonth(), at.getDate(), at.getHours(), at.getMinutes());
    await main.check('input[name=scan_type][value="1"]');
    await main.fill('input[name="1h"]', two(at.getHours()));
    await main.fill('input[name="1m"]', two(at.getMinutes()));
    await main.click('input[value=Save]');
    await h.waitFor(() => /ScheduleType=1\r\n/.test(tovak.ini()), 10000, 'the schedule saved');
    assert.match(tovak.ini(), new RegExp(`ScheduleH=${at.getHours()}\\r\\n`));
    assert.match(tovak.ini(), new RegExp(`ScheduleM=${at.getMinutes()}\\r\\n`));
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - General preferences', 10000, 'the page again');
    assert.strictEqual(await main.inputValue('input[name="1m"]'), two(at.getMinutes()));

    const started = 'Scanning process started[scan process started by daily schedule]';
    await h.waitFor(() => tovak.file('scan.log').includes(started), 120000, 'the scheduled scan');
    const seenAt = Date.now();
    assert.ok(seenAt >= minuteStart.getTime(), `the scan began ${minuteStart.getTime() - seenAt} ms early`);
    await h.waitFor(() => /Scanning process (has been|complete)/.test(tovak.file('scan.log')), 60000, 'its end');
    // Manual again: saved and taken by the running schedule at once.
    await main.check('input[name=scan_type][value="0"]');
    await main.click('input[value=Save]');
    await h.waitFor(() => /ScheduleType=0\r\n/.test(tovak.ini()), 10000, 'manual saved');
  } finally {
    await page.close();
    await tovak.stop();
  }
});

test('the mask is saved and applied to every station', async () => {
  const tovak = await h.startTovak({
    stations: { PC1: { docs: {}, music: {} }, PC2: { 'doc-archive': {}, games: {} } },
    sections: { PC2: { dirs: 'bymask', bymask: 'games' } },
    general: { user: 'admin', password: 'pw', 'index files cache (Mb, recommend 0, 1 or 2)': 1 },
  });
  const page = await browser.newPage();
  try {
    const main = await openSettings(tovak, page, 'GENERAL', 'TOVAK - General preferences');
    const mask = 'doc* "x & y" <z>';
    await main.fill('input[name=bymask]', mask);
    await main.fill('input[name=cache]', '7');  // not a part of the mask command
    await main.click('a:has-text("save and apply to all stations")');
    await h.waitFor(() => (tovak.ini().match(/bymask=doc\* "x & y" <z>\r\n/g) || []).length === 3, 10000,
      'the mask in GENERAL and both stations');
    assert.match(tovak.ini(), /index files cache \(Mb, recommend 0, 1 or 2\)=1\r\n/);
    assert.match(tovak.ini(), /\[PC2\]\r\ndirs=bymask\r\n/);
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - General preferences', 10000, 'the page again');
    assert.strictEqual(await main.inputValue('input[name=bymask]'), mask);
    assert.strictEqual(await main.inputValue('input[name=cache]'), '1');

    // The station that scans by mask now checks the shares the new mask takes.
    await main.evaluate(() => {
      const f = document.createElement('form');
      f.method = 'post'; f.action = 'f_station.html';
      f.innerHTML = '<input type="hidden" name="station" value="PC2">';
      document.body.appendChild(f); f.submit();
    });
    await h.waitFor(async () => (await titleOf(main)) === 'TOVAK - station preferences', 10000, 'PC2');
    assert.strictEqual(await main.inputValue('input[name=bymask]'), mask);
  } finally {
    await page.close();
    await tovak.stop();
  }
});

// aiosmtpd on a free loopback port (Debian's python3-aiosmtpd).
async function startSmtp(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovak-smtp-'));
  const child = childProcess.spawn('/usr/bin/python3', [path.join(h.repoRoot, 'tests', 'mail', 'smtp_server.py'),
    '--dir', dir, ...args], { stdio: 'ignore' });
  const port = await h.waitFor(() => {
    if (child.exitCode !== null) throw new Error('the SMTP server ended');
    try { return Number(fs.readFileSync(path.join(dir, 'port'), 'utf8')); } catch { return 0; }
  }, 20000, 'the SMTP server');
  return {
    port, dir,
    file: (name) => { try { return fs.readFileSync(path.join(dir, name), 'utf8'); } catch { return ''; } },
    stop: () => { child.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

test('the mail server saved on f_mailserver sends the test mail', async () => {
  // The server offers STARTTLS with a certificate made here and takes the
  // account only inside TLS; Tovak trusts that certificate by its setting.
  const certs = fs.mkdtempSync(path.join(os.tmpdir(), 'tovak-smtp-cert-'));
  const cert = path.join(certs, 'mail.crt');
  const key = path.join(certs, 'mail.key');
  childProcess.execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
    '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const smtp = await startSmtp(['--user', 'tovak', '--password', 'ma il"pw', '--refuse', 'nobody@office.example',
    '--tls-cert', cert, '--tls-key', key, '--tls-mode', 'starttls']);
  const tovak = await h.startTovak({ general: { user: 'admin', password: 'pw', mail_trusted_certificate: cert } });
  const page = await browser.newPage();
  try {
    const main = await openSettings(tovak, page, 'MAIL', 'TOVAK - Mail Server preferences');
    assert.strictEqual(await main.locator('text=Send a Test Email').count(), 0);
    await main.fill('input[name=address]', 'tovak@office.example');
    await main.fill('input[name=hostname]', '127.0.0.1');
    await main.fill('input[name=port]', String(smtp.port));
    await main.fill('input[name=username]', 'tovak');
    await main.fill('input[name=password]', 'ma il"pw');
    await main.click('input[value=Save]');
    await h.waitFor(() => tovak.ini().includes(`mail_port=${smtp.port}\r\n`), 10000, 'the mail server saved');
    assert.doesNotMatch(tovak.ini(), /ma il"pw/);
    await main.waitForSelector('text=Send a Test Email');
    assert.strictEqual(await main.inputValue('input[name=password]'), '');
    assert.doesNotMatch(await main.content(), /ma il/);

    await main.fill('textarea[name=tstmlto]', 'admin@office.example');
    await main.fill('textarea[name=tstmlsubject]', 'Test <b> & "quotes"');
    await main.click('input[value=Send]');
    const stored = await h.waitFor(() => smtp.file('msg-1.to'), 60000, 'the test mail');
    assert.strictEqual(stored, 'admin@office.example');
    assert.match(smtp.file('msg-1.subject'), /Test <b> & "quotes"/);
    assert.match(smtp.file('msg-1.body'), /This is a test message from TOVAK\.[\s\S]*SMTP Port: \d+/);
    assert.match(smtp.file('commands.log'), /^AUTH LOGIN/m);
    // The page's mail log box tells how the sending went.
    await h.waitFor(async () => {
      try { return /have been send/.test(await main.inputValue('textarea[name=tstmllog]', { timeout: 500 })); } catch { return false; }
    }, 20000, 'the mail log');
    const transcript = await main.inputValue('textarea[name=tstmllog]');
    assert.match(transcript, /"Test <b> & "quotes"" have been send to admin@office\.example successfully/);
    assert.match(transcript, /starting TLS - successfully \(TLSv1\.[23]\)/);
    assert.doesNotMatch(transcript, /ma il/);
    assert.doesNotMatch(tovak.file('mails.log'), /ma il/);
    await h.shot(page, 'f_mailserver-sent.png');

    // A recipient the server refuses: the box shows the failure and the server's answer.
    await main.fill('textarea[name=tstmlto]', 'nobody@office.example');
    await main.click('input[value=Send]');
    await h.waitFor(async () => {
      try { return /failed to send/.test(await main.inputValue('textarea[name=tstmllog]', { timeout: 500 })); } catch { return false; }
    }, 60000, 'the failure in the mail log');
    const failure = await main.inputValue('textarea[name=tstmllog]');
    assert.match(failure, /550/);
    assert.doesNotMatch(failure, /ma il/);
    assert.strictEqual(smtp.file('msg-2.to'), '');
  } finally {
    await page.close();
    await tovak.stop();
    smtp.stop();
    fs.rmSync(certs, { recursive: true, force: true });
  }
});
