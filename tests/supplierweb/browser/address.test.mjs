// Where the invoice window points, by the base address brimvall takes once per process:
// the TessaroURL setting, a Referer on the report service's port (another port of this
// host, https, a forged Referer or Host header: ignored), brimvall's own page as the
// Referer ("Börja om", ignored), and the company from the start address written into the
// window's address.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, newPage, openSupplierSearch, startPrograms } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the first invoice of "Bergström & Söner El AB" and answers the window's address.
async function invoiceWindowAddress(base, company, referer) {
  const page = await newPage(browser);
  // Nothing answers these addresses; the window's address is what counts.
  await page.context().route(/faktura\.dll/, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>faktura</p>' }));
  await openSupplierSearch(page, base, company, referer ? { referer } : {});
  await page.fill('#Supplier', 'Bergström');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#IWDBGrid1 tbody tr').length === 1);
  await page.click('#IWDBGrid1 tbody td');
  await page.waitForSelector('#IWButton3');
  const popupOpened = page.waitForEvent('popup');
  await page.click('#IWDBGrid1 td:text-is("0900001")');
  const popup = await popupOpened;
  await popup.waitForLoadState();
  const address = popup.url();
  assert.equal(await popup.evaluate(() => window.name), 'Faktura');
  assert.deepEqual(page.alerts, []);
  await popup.close();
  await page.close();
  return address;
}

// A first start as anyone may send it: a Host header and a Referer of another machine.
function forgedStart(port) {
  return new Promise((resolve, reject) => {
    const headers = { 'User-Agent': 'Mozilla/5.0 Gecko', Host: 'evil.example', Referer: 'http://evil.example/saldo.dll/menu' };
    http.get({ host: '127.0.0.1', port, path: '/start?company=001&command=levreg', headers }, (answer) => {
      answer.resume();
      answer.on('end', resolve);
    }).on('error', reject);
  });
}

test('a Referer on the report service\'s port of this host gives the base address; another port or a forged one never does', async () => {
  const programs = await startPrograms({ tessaro: false });
  try {
    const own = `${programs.brimvall}/faktura.dll?ftg=001&vernr=900001`;
    await forgedStart(programs.brimvallPort);
    // A forged Referer (another host), another program of this host, https: ignored, the
    // window opens on brimvall itself.
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', 'http://evil.example:8080/saldo.dll/menu'), own);
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', 'http://127.0.0.1:9/other/saldo.dll/menu'), own);
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001',
      `https://127.0.0.1:${programs.tessaroPort}/saldo.dll/menu`), own);
    // Then the report service's page on its own port (tessaro.ini's Port): scheme, host and port.
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', `${programs.tessaro}/saldo.dll/menu?ftg=001`),
      `${programs.tessaro}/faktura.dll?ftg=001&vernr=900001`);
    // Once known, the address stays, whatever later visitors send.
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', 'http://127.0.0.1:9999/other/'),
      `${programs.tessaro}/faktura.dll?ftg=001&vernr=900001`);
  } finally {
    await programs.stop();
  }
});

test('the TessaroURL setting wins over any Referer; the company is encoded into the address', async () => {
  const programs = await startPrograms({ tessaro: false, settings: ['TessaroURL=http://tessaro.example:8080/'] });
  try {
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', 'http://127.0.0.1:8080/saldo.dll/menu'),
      'http://tessaro.example:8080/faktura.dll?ftg=001&vernr=900001');
    // A company that is no number finds no supplier, and its text reaches no page as markup.
    const page = await newPage(browser);
    await openSupplierSearch(page, programs.brimvall, encodeURIComponent('1"><img src=x onerror=alert(1)>'));
    assert.equal(await page.$('img'), null);
    assert.equal(await page.$$eval('#IWDBGrid1 tbody tr', (r) => r.length), 0);
    assert.deepEqual(page.alerts, []);
  } finally {
    await programs.stop();
  }
});

test('"Börja om" on the ended-session page leaves the address to the report service', async () => {
  const programs = await startPrograms({ tessaro: false });
  try {
    const page = await newPage(browser);
    await openSupplierSearch(page, programs.brimvall, '001');
    // The session has ended (here: the page names one that never was); a new start is offered.
    await page.$eval('[name=wf_session]', (field) => { field.value = '0'.repeat(32); });
    await page.click('a[id^=IWLink]:text-is("B")');
    await page.waitForSelector('#wf_restart');
    const restarted = page.waitForRequest((r) => r.url().includes('/start?'));
    await page.click('#wf_restart');
    assert.ok((await restarted).headers().referer.startsWith(programs.brimvall));  // brimvall's own page
    await page.waitForSelector('#Supplier');
    await page.close();
    // The report service's menu comes after it: its address is the one taken.
    assert.equal(await invoiceWindowAddress(programs.brimvall, '001', `${programs.tessaro}/saldo.dll/menu`),
      `${programs.tessaro}/faktura.dll?ftg=001&vernr=900001`);
  } finally {
    await programs.stop();
  }
});
