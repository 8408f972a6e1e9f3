// What every browser test of brimvall needs: the real programs (brimvall and tessaro) on
// free loopback ports over a copy of the demo host's settings, and headless Chromium.
//
// Environment (set by CTest): BRIMVALL_BINARY, TESSARO_BINARY, KALVORA_HOST_DIR (the demo
// host with data/, Tessaro.ini, odbcinst.ini, odbc.ini), CHROMIUM (default: Debian's
// chromium-headless-shell).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium-headless-shell';

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run under CTest)`);
  return value;
}

// A port for a program: outside the kernel's ephemeral range, free on every address and
// handed to no other test running beside this one (tests/support/free-port).
export function freePort() {
  const script = fileURLToPath(new URL('../../support/free-port', import.meta.url));
  return Number(execFileSync('/usr/bin/python3', [script], { encoding: 'utf8' }).trim());
}

// Whether process pid itself holds a listening TCP socket on the port: the socket inodes
// of its descriptors looked up in the kernel's socket tables. Another process answering
// on the port does not count: requests meant for the program would reach a stranger.
function listensOn(pid, port) {
  const inodes = new Set();
  const fdDir = `/proc/${pid}/fd`;
  let fds = [];
  try { fds = fs.readdirSync(fdDir); } catch { return false; }
  for (const fd of fds) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(path.join(fdDir, fd)));
      if (match) inodes.add(match[1]);
    } catch { /* closed meanwhile */ }
  }
  const hexPort = ':' + port.toString(16).toUpperCase().padStart(4, '0');
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines = [];
    try { lines = fs.readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
    for (const line of lines) {
      // sl local remote st tx:rx tr:when retransmits uid timeout inode
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[3] === '0A' && fields[1].endsWith(hexPort) && inodes.has(fields[9])) return true;
    }
  }
  return false;
}

// Waits until the child itself listens on the port; rejects when it ended first (as it does
// when another process took the port before it could bind it) or did not listen in time.
function waitForPort(port, child, log) {
  const deadline = Date.now() + 120000;  // only for a program that never listens: a busy machine starts slowly
  return new Promise((resolve, reject) => {
    const attempt = () => {
      if (child.exitCode !== null || child.signalCode !== null)
        return reject(new Error(`program ended (${child.exitCode ?? child.signalCode}): ${fs.readFileSync(log, 'utf8')}`));
      if (listensOn(child.pid, port)) return resolve();
      if (Date.now() > deadline) return reject(new Error(`the program does not listen on ${port}`));
      setTimeout(attempt, 50);
    };
    attempt();
  });
}

function place(binary, dir) {
  const target = path.join(dir, path.basename(binary));
  if (fs.existsSync(target)) return target;  // placed by an earlier attempt
  try { fs.linkSync(binary, target); } catch { fs.copyFileSync(binary, target); fs.chmodSync(target, 0o755); }
  return target;
}

function stopChildren(children) {
  return Promise.all(children.map((child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.on('exit', resolve);
    child.kill('SIGTERM');
  })));
}

// Starts brimvall (and tessaro unless { tessaro: false }) in a folder of their own, on ports
// from freePort. Another process may take a port before a program binds it,
// which ends the program: then both start again on other ports, a few times.
// settings: lines added to [Settings] of Tessaro.ini (e.g. "TessaroURL=http://x/");
// limits: the lines of port.ini's [LIMITS] (e.g. "CacheMegabytes=1"); host: the folder of
// the demo host's settings (default the demo host, KALVORA_HOST_DIR; a hostCopy's dir).
// Their event logs are kept in their folder (tessaro-events.txt, brimvall-events.txt), read
// after they ended; children: the processes, brimvall's first.
export async function startPrograms({ tessaro = true, settings = [], limits = [], host = need('KALVORA_HOST_DIR') } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvall-browser-'));
  for (const file of ['odbcinst.ini', 'odbc.ini']) fs.copyFileSync(path.join(host, file), path.join(dir, file));
  const env = {
    ...process.env, ODBCSYSINI: dir, ODBCINI: path.join(dir, 'odbc.ini'),
    TESSARO_EVENTLOG_FILE: path.join(dir, 'tessaro-events.txt'),
    BRIMVALL_EVENTLOG_FILE: path.join(dir, 'brimvall-events.txt'),
  };
  for (let attempt = 1; ; ++attempt) {
    const tessaroPort = freePort();
    const brimvallPort = freePort();
    // The settings file is windows-1252 ("Administratör"): read and written byte for byte.
    let ini = fs.readFileSync(path.join(host, 'Tessaro.ini'), 'latin1').replace(/^Port=.*$/m, `Port=${tessaroPort}`);
    ini = ini.replace(/^\[Settings\]\r?$/m, ['[Settings]', ...settings].join('\r\n'));
    fs.writeFileSync(path.join(dir, 'Tessaro.ini'), ini, 'latin1');
    fs.writeFileSync(path.join(dir, 'port.ini'), ['[PORTS]', `Port=${brimvallPort}`, ...(limits.length ? ['[LIMITS]', ...limits] : []), ''].join('\r\n'));
    const children = [];
    const run = async (binary, port) => {
      const log = path.join(dir, path.basename(binary) + '.log');
      const out = fs.openSync(log, 'w');
      const child = spawn(place(binary, dir), [], { cwd: dir, env, stdio: ['ignore', out, out] });
      fs.closeSync(out);
      children.push(child);
      await waitForPort(port, child, log);
    };
    try {
      await run(need('BRIMVALL_BINARY'), brimvallPort);
      if (tessaro) await run(need('TESSARO_BINARY'), tessaroPort);
    } catch (error) {
      await stopChildren(children);
      if (attempt >= 3) {
        fs.rmSync(dir, { recursive: true, force: true });
        throw error;
      }
      continue;
    }
    return {
      dir, brimvallPort, tessaroPort, children,
      brimvall: `http://127.0.0.1:${brimvallPort}`,
      tessaro: `http://127.0.0.1:${tessaroPort}`,
      async stop() {
        await stopChildren(children);
        fs.rmSync(dir, { recursive: true, force: true });
      },
    };
  }
}

// Both programs (options as for startPrograms) and the browser, for a test file's before();
// stopAll(programs, browser) in its after() ends what was started.
export async function startWithBrowser(options) {
  const programs = await startPrograms(options);
  try {
    return { programs, browser: await launchBrowser() };
  } catch (error) {
    await programs.stop();
    throw error;
  }
}

export async function stopAll(programs, browser) {
  await browser?.close();
  await programs?.stop();
}

// The rows of a statement on a QS36F.sqlite (host_sums.py), with ? parameters.
function rowsOf(file, sql, params) {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'host_sums.py');
  return JSON.parse(execFileSync('/usr/bin/python3', [script, file, sql, ...params.map(String)], { encoding: 'utf8' }));
}

// The rows of a statement on the demo host's QS36F, with ? parameters.
export function host(sql, ...params) {
  return rowsOf(path.join(need('KALVORA_HOST_DIR'), 'data', 'QS36F.sqlite'), sql, params);
}

// A demo host of the test file's own, for tests that change the host's data while the other
// tests read the demo host: a folder with the demo host's settings whose QS36F is a copy of
// the demo host's QS36F.sqlite (the other databases stay the demo host's).
// startPrograms({ host: copy.dir }) runs the programs on it; copy.rows(sql, ...params) reads
// it, copy.run(sql) runs one statement on it, copy.python(script) a Python script with `db`
// open on it (both commit); copy.remove() deletes the folder.
export function hostCopy() {
  const host = need('KALVORA_HOST_DIR');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvall-host-'));
  fs.mkdirSync(path.join(dir, 'data'));
  for (const file of ['odbcinst.ini', 'odbc.ini']) fs.copyFileSync(path.join(host, file), path.join(dir, file));
  const library = path.join(host, 'data', 'QS36F.sqlite');
  const file = path.join(dir, 'data', 'QS36F.sqlite');
  fs.copyFileSync(library, file);
  // The settings file is windows-1252: read and written byte for byte.
  const ini = fs.readFileSync(path.join(host, 'Tessaro.ini'), 'latin1').split(library).join(file);
  fs.writeFileSync(path.join(dir, 'Tessaro.ini'), ini, 'latin1');
  const python = (script, ...args) => execFileSync('/usr/bin/python3',
    ['-c', `import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n${script}\ndb.commit()\n`, file, ...args],
    { encoding: 'utf8' });
  return {
    dir, file,
    rows: (sql, ...params) => rowsOf(file, sql, params),
    run: (sql) => { python('db.execute(sys.argv[2])', sql); },
    python: (script) => python(script),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

export async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: scripts/install-deps installs chromium-headless-shell`);
  return chromium.launch({ executablePath: CHROMIUM });
}

// A page whose every wait gives up after 15 s (a loaded two-core machine runs the browser,
// both programs and other tests at once), with the alerts it showed. Pages share one
// context per browser (sessions live in the pages' hidden fields, not in cookies).
const contexts = new WeakMap();
export async function newPage(browser) {
  if (!contexts.has(browser)) {
    const context = await browser.newContext({ acceptDownloads: true });
    context.setDefaultTimeout(15000);
    contexts.set(browser, context);
  }
  const page = await contexts.get(browser).newPage();
  page.alerts = [];
  page.on('dialog', async (dialog) => { page.alerts.push(dialog.message()); await dialog.dismiss(); });
  return page;
}

// Opens the start address and waits for the form the command opens (or for the waiting page).
export async function start(page, base, query, options = {}) {
  await page.goto(`${base}/start?${query}`, options);
}

// The supplier search after "/start?company=...&command=levreg".
export async function openSupplierSearch(page, base, company, options = {}) {
  await start(page, base, `company=${company}&command=levreg`, options);
  await page.waitForSelector('#Supplier');
}

export async function gridRows(page) {
  return page.$$eval('#IWDBGrid1 tbody tr', (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent.trim())));
}

export async function caption(page) {
  return page.textContent('#IWDBGrid1 .wf-caption');
}

// The name of a window that a click opened. A new window is announced while it still shows
// "about:blank", and its way to the address may replace the page under the question: it is
// asked again of the page that then stands (the name stays with the window).
export async function windowName(popup) {
  for (;;) {
    try {
      return await popup.evaluate(() => window.name);
    } catch (error) {
      if (!/Execution context was destroyed/.test(error.message)) throw error;
    }
  }
}
