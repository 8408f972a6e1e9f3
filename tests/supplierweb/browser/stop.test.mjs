// The stop while the host holds a statement: another connection holds an exclusive
// transaction on the host's file (as a lock on the IBM i would), a balance report is asked
// of tessaro and the approval inbox of brimvall, both wait on the host; then SIGTERM. Each
// program ends within 30 s of the signal (its drain limit of 25 s and a short grace),
// whatever the host does, and its event log says that the stop cut running statements.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { hostCopy, startPrograms } from './support.mjs';

let programs, lock, copy;
before(async () => {
  copy = hostCopy();  // the host's file is locked here, not the other tests' host
  programs = await startPrograms({ host: copy.dir });
});
after(async () => {
  lock?.kill('SIGKILL');
  await programs?.stop();
  copy?.remove();
});

// Holds an exclusive transaction on an SQLite file until killed; resolves once it holds it.
function holdExclusive(file) {
  const shell = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    shell.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('held')) resolve(shell);
    });
    shell.on('exit', (code) => reject(new Error(`sqlite3 ended (${code}) before it held the lock`)));
    shell.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  });
}

const AGENT = { 'User-Agent': 'Mozilla/5.0 Gecko' };

// A request that the host holds: it never gets an answer before the stop cuts it.
function pending(address, init = {}) {
  return fetch(address, { ...init, headers: { ...AGENT, ...init.headers } }).then((r) => r.text()).catch(() => 'cut');
}

// Resolves once a thread of the process sleeps in the host driver's wait for the lock
// (the SQLite driver retries a locked file in short sleeps).
function waitingOnHost(child) {
  const deadline = Date.now() + 60000;
  const sleeping = () => fs.readdirSync(`/proc/${child.pid}/task`).some((task) => {
    try { return fs.readFileSync(`/proc/${child.pid}/task/${task}/wchan`, 'latin1') === 'hrtimer_nanosleep'; } catch { return false; }
  });
  return new Promise((resolve, reject) => {
    const check = () => {
      if (sleeping()) return resolve();
      if (Date.now() > deadline) return reject(new Error(`no thread of ${child.pid} waits on the host`));
      setTimeout(check, 50);
    };
    check();
  });
}

// The approval inbox: the start page's timer event opens it, reading the host.
async function openInbox(base) {
  const page = await (await fetch(`${base}/start?company=001&command=attest`, { headers: AGENT })).text();
  const field = (name) => page.match(new RegExp(`name="${name}" value="([^"]*)"`))[1];
  const body = new URLSearchParams({
    wf_session: field('wf_session'), wf_form: field('wf_form'), wf_start: 'company=001&command=attest',
    wf_event: 'IWTimer1', wf_kind: 'timer',
  });
  return pending(`${base}/exec`, {
    method: 'POST', body: body.toString(), headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  });
}

// Resolves with the seconds from now until the child ends.
function exited(child) {
  const begun = Date.now();
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(0);
    child.on('exit', () => resolve((Date.now() - begun) / 1000));
  });
}

test('each program ends within 30 s of SIGTERM while the host holds its statements', async (t) => {
  lock = await holdExclusive(path.join(copy.dir, 'data', 'QS36F.sqlite'));
  const report = pending(`${programs.tessaro}/saldo.dll/show?ftg=1&id=ANSV01&del=1`);
  const inbox = openInbox(programs.brimvall);
  const [tessaro, brimvall] = programs.children.slice().reverse();
  await Promise.all([waitingOnHost(tessaro), waitingOnHost(brimvall)]);

  const ends = [exited(tessaro), exited(brimvall)];
  tessaro.kill('SIGTERM');
  brimvall.kill('SIGTERM');
  const [tessaroSeconds, brimvallSeconds] = await Promise.all(ends);
  t.diagnostic(`ended after SIGTERM: tessaro ${tessaroSeconds} s, brimvall ${brimvallSeconds} s`);
  assert.ok(tessaroSeconds < 30, `tessaro ended ${tessaroSeconds} s after SIGTERM`);
  assert.ok(brimvallSeconds < 30, `brimvall ended ${brimvallSeconds} s after SIGTERM`);
  assert.equal(await report, 'cut');
  assert.equal(await inbox, 'cut');
  for (const name of ['tessaro', 'brimvall']) {
    const events = fs.readFileSync(path.join(programs.dir, `${name}-events.txt`), 'latin1');
    assert.match(events, /Service stop: requests still running at the drain limit \(25 s\) were cut and their statements cancelled/, name);
  }
});
