// The shared harness of the browser tests: a Tovak service in a temporary
// program folder on a folder network, on a free loopback port, and Debian's
// chromium driven by playwright-core.
//
//   const h = require('./harness');
//   const tovak = await h.startTovak({ stations: { FILESERVER: { Docs: { 'a.txt': 10 } } },
//                                      general: { user: 'admin', password: 'pw' } });
//   const browser = await h.launchBrowser();
//   const page = await browser.newPage();
//   await page.goto(tovak.url('/index.html'));
//   ...
//   await browser.close(); await tovak.stop();
//
// startTovak(options):
//   stations   { STATION: { share: { 'folder/name.ext': size, 'empty/': null } } }: the
//              folder network (workgroup OFFICE); every station gets a section with dirs=all
//              unless `sections` says otherwise
//   demo       instead of `stations`: the demo network of scripts/make-demo-network, with
//              `demo.files` files (default 300) and its own Tovak.ini sections
//   general    extra GENERAL keys of Tovak.ini (user, password, bymask, ...)
//   sections   extra sections: { NAME: { key: value } }
//   scan       true: run a scan and wait for its end before answering
//   binary     the service program (default $TOVAK_BIN, else build/linux/tovak)
//   wine       true: run the Windows build under wine (binary default build/windows/Tovak.exe)
//              in a fresh WINEPREFIX of its own
//   hosts      text of a hosts file the service alone sees as /etc/hosts (a mount
//              namespace of its own; needs root): the system's reverse lookup then
//              names a loopback client as the file says. setHosts(text) rewrites it.
// The service: url(path), port, folder, network, ini(), file(name), writeFile(name, text),
// exists(name), scan(), post(path, form, headers), get(path, headers), setHosts(text), stop().
//
// shot(page, name): a screenshot into $TOVAK_SHOTS (default build/screenshots).
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const repoRoot = path.resolve(__dirname, '..', '..');

// Polls `predicate` until it answers a true value or the deadline passes.
async function waitFor(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Lays out { STATION: { share: { 'folder/name': size } } } below root/OFFICE.
function makeFolderNetwork(root, stations) {
  for (const [station, shares] of Object.entries(stations)) {
    for (const [share, files] of Object.entries(shares)) {
      const shareDir = path.join(root, 'OFFICE', station, share);
      fs.mkdirSync(shareDir, { recursive: true });
      for (const [relative, size] of Object.entries(files || {})) {
        const target = path.join(shareDir, ...relative.split('/'));
        if (relative.endsWith('/')) {
          fs.mkdirSync(target, { recursive: true });
          continue;
        }
        fs.mkdirSync(path.dirname(target), { recursive: true });
        const fd = fs.openSync(target, 'w');
        fs.ftruncateSync(fd, size || 0);
        fs.closeSync(fd);
      }
    }
  }
}

function iniText(general, sections) {
  const lines = ['[GENERAL]'];
  for (const [key, value] of Object.entries(general)) lines.push(`${key}=${value}`);
  for (const [name, keys] of Object.entries(sections)) {
    lines.push('', `[${name}]`);
    for (const [key, value] of Object.entries(keys)) lines.push(`${key}=${value}`);
  }
  return lines.join('\r\n') + '\r\n';
}

async function httpRequest(port, method, pathAndQuery, body, headers) {
  const response = await fetch(`http://127.0.0.1:${port}${pathAndQuery}`, {
    method,
    body,
    headers: { ...(body !== undefined ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}), ...headers },
    redirect: 'manual',
  });
  return { status: response.status, text: await response.text(), headers: response.headers };
}

async function startTovak(options = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tovak-browser-'));
  const networkRoot = path.join(folder, 'network');
  const wine = !!options.wine;
  const binary = options.binary || process.env.TOVAK_BIN ||
    path.join(repoRoot, 'build', wine ? 'windows' : 'linux', wine ? 'Tovak.exe' : 'tovak');
  assert.ok(fs.existsSync(binary), `no service program at ${binary}`);
  const programDir = path.join(folder, 'program');
  fs.mkdirSync(programDir);
  const exe = path.join(programDir, path.basename(binary));
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);

  const port = await freePort();
  const general = { network: `folder:${wine ? 'Z:' + networkRoot.replace(/\//g, '\\') : networkRoot}`,
                    serverport: port, user: '', password: '', ReEnumerateNetworkWithServiceStart: 0 };
  let sections = {};
  if (options.demo) {
    childProcess.execFileSync(path.join(repoRoot, 'scripts', 'make-demo-network'),
      [networkRoot, '--files', String(options.demo.files || 300), '--ini', path.join(folder, 'demo-ini')],
      { stdio: 'ignore' });
    // The demo's own sections (reachable stations enabled), under our GENERAL.
    const demoIni = fs.readFileSync(path.join(folder, 'demo-ini', 'Tovak.ini'), 'latin1');
    for (const block of demoIni.split(/\r?\n(?=\[)/)) {
      const name = /^\[([^\]]+)\]/.exec(block)?.[1];
      if (!name || name === 'GENERAL') continue;
      sections[name] = Object.fromEntries(block.split(/\r?\n/).slice(1).filter((l) => l.includes('='))
        .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    }
  } else {
    makeFolderNetwork(networkRoot, options.stations || {});
    for (const station of Object.keys(options.stations || {})) sections[station] = { dirs: 'all' };
  }
  Object.assign(general, options.general || {});
  sections = { ...sections, ...(options.sections || {}) };
  fs.writeFileSync(path.join(programDir, 'Tovak.ini'), iniText(general, sections), 'latin1');

  const env = { ...process.env, TOVAK_MACHINE_KEY: path.join(programDir, 'machine.key') };
  let command = exe;
  let args = ['-debug'];
  if (wine) {
    env.WINEPREFIX = options.winePrefix || path.join(folder, 'wine');
    env.WINEDEBUG = '-all';
    command = 'wine';
    args = [exe, '-debug'];
    // A new prefix boots first and settles (its first-boot programs ended),
    // so that they do not run beside the service during the test.
    if (!fs.existsSync(path.join(env.WINEPREFIX, 'system.reg'))) {
      childProcess.spawnSync('wineboot', ['-i'], { env, stdio: 'ignore' });
      childProcess.spawnSync('wineserver', ['-w'], { env, stdio: 'ignore' });
    }
  }
  const hostsFile = path.join(folder, 'hosts');
  if (options.hosts !== undefined) {
    assert.ok(!wine, 'a private hosts file is for the Linux build');
    fs.writeFileSync(hostsFile, options.hosts);
    // The bind mount lives in the service's own mount namespace and ends with it.
    args = ['-m', '--propagation', 'private', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"',
            hostsFile, command, ...args];
    command = 'unshare';
  }
  const child = childProcess.spawn(command, args, { cwd: programDir, env, stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  const service = {
    port,
    folder: programDir,
    network: networkRoot,
    url: (p) => `http://127.0.0.1:${port}${p}`,
    file: (name) => {
      try { return fs.readFileSync(path.join(programDir, name), 'utf8'); } catch { return ''; }
    },
    exists: (name) => fs.existsSync(path.join(programDir, name)),
    writeFile: (name, text) => fs.writeFileSync(path.join(programDir, name), text),
    ini: () => service.file('Tovak.ini'),
    get: (p, headers = {}) => httpRequest(port, 'GET', p, undefined, headers),
    post: (p, form, headers = {}) => httpRequest(port, 'POST', p, new URLSearchParams(form).toString(), headers),
    output: () => output,
    // Rewritten in place: the bind mount keeps pointing at this file.
    setHosts: (text) => fs.writeFileSync(hostsFile, text),
    // Starts a scan through the navigation page and waits until the scan log reports its end.
    async scan(timeoutMs = 120000) {
      const ended = () => (service.file('scan.log').match(/Scanning process (has been|complete|failed|canceled)/g) || []).length;
      const before = ended();
      await waitFor(async () => {
        await service.post('/f_content.html', { RESCAN: '1' });
        return /Scanning process started/.test(service.file('scan.log'));
      }, 30000, 'the scan to start');
      await waitFor(() => ended() > before, timeoutMs, 'the scan to end');
    },
    async stop() {
      if (child.exitCode === null) {
        child.stdin.write('\n');
        const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 60000))]);
        if (code === 'timeout') child.kill('SIGKILL');
      }
      if (wine) {
        childProcess.spawnSync('wineserver', ['-k'], { env, stdio: 'ignore' });
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  try {
    await waitFor(async () => {
      if (child.exitCode !== null) throw new Error(`tovak exited with ${child.exitCode}: ${output}`);
      try {
        return (await service.get('/f_blank.html')).status === 200;
      } catch {
        return false;
      }
    }, wine ? 120000 : 30000, 'the service to answer');
    if (options.scan) await service.scan();
  } catch (error) {
    await service.stop();
    throw error;
  }
  return service;
}

// Debian's chromium, headless, through playwright-core.
async function launchBrowser() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: process.env.TOVAK_CHROMIUM || '/usr/bin/chromium', headless: true,
                           args: ['--no-sandbox'] });
}

// Whether this process may give the service a private hosts file.
const canMountHosts = (() => {
  if (process.getuid?.() !== 0) return false;
  const probe = childProcess.spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    'mount --bind /etc/hosts /etc/hosts'], { stdio: 'ignore' });
  return probe.status === 0;
})();

async function shot(page, name) {
  const folder = process.env.TOVAK_SHOTS || path.join(repoRoot, 'build', 'screenshots');
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name), fullPage: true });
}

// Collects every dialog (alert, confirm) and page error: a test of hostile input
// expects none.
function watchScripts(page) {
  const events = [];
  page.on('dialog', async (dialog) => { events.push(`dialog: ${dialog.message()}`); await dialog.dismiss(); });
  page.on('pageerror', (error) => events.push(`error: ${error.message}`));
  return events;
}

// The frame of the administration frameset with that name.
async function frame(page, name) {
  return waitFor(() => page.frame({ name }), 10000, `frame ${name}`);
}

module.exports = { repoRoot, waitFor, freePort, makeFolderNetwork, startTovak, launchBrowser, watchScripts, frame,
                   canMountHosts, shot };
