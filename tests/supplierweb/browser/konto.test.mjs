// The account statement in Chromium: validation, a statement across a year end with two
// filter rows and an exclusion (balances and transactions against sums taken straight from
// the demo's transactions), "Summera", the suggestions, a verification opening the window
// "Faktura", and both exports read back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { gridRows, host, newPage, start, startWithBrowser, stopAll, windowName } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

function readWorkbook(file) {
  return JSON.parse(execFileSync('/usr/bin/python3', ['read_workbook.py', file], { encoding: 'utf8', maxBuffer: 1 << 26 }));
}

// "1 234,50" -> 1234.5
const amount = (text) => Number(text.replace(/[\s\u00a0]/g, '').replace(',', '.'));

async function openKonto(page) {
  await start(page, programs.brimvall, 'company=001&command=konto', { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
  await page.waitForSelector('#Combo1');
}

// Waits until the answers of every event sent so far are in the page.
const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

// Chooses in a list by label and waits for the answer of its change.
async function choose(page, selector, label) {
  await page.selectOption(selector, { label });
  await settled(page);
}

const red = 'rgb(255, 0, 0)';
const background = (page, selector) => page.$eval(selector, (e) => getComputedStyle(e).backgroundColor);

test('each wrong entry is refused with its message and a red field, in the order of the fields', async () => {
  const page = await newPage(browser);
  await openKonto(page);
  const now = new Date();
  const yy = String(now.getFullYear() - 2000).padStart(2, '0');
  assert.equal(await page.inputValue('#From'), `${yy}01`);
  assert.equal(await page.inputValue('#Tom'), `${yy}${String(now.getMonth() + 1).padStart(2, '0')}`);
  // A list index the list does not have is refused and changes nothing.
  await page.$eval('#kdel2', (list) => list.add(new Option('Påhittad', '42')));
  await page.selectOption('#kdel2', '42');
  await settled(page);
  assert.deepEqual(page.alerts, ['Ogiltigt val i listan.']);
  assert.equal(await page.isVisible('#kdel3'), false);
  assert.equal(await page.isVisible('#Remove2'), false);
  assert.equal(await page.inputValue('#kdel2'), '-1');
  page.alerts.length = 0;

  const good = { From: '2501', Tom: '2513', Combo1: 'Konto', Urval1: '5010' };
  const cases = [
    [{ From: '251' }, 'From', 'Från-period måste anges med 4 siffror på formatet ÅÅÅMM.'],
    [{ From: '0000' }, 'From', 'Från-period måste anges med 4 siffror på formatet ÅÅÅMM.'],
    [{ Tom: '26x3' }, 'Tom', 'T o m-period måste anges med 4 siffror på formatet ÅÅÅMM.'],
    [{ Combo1: '-- Välj --' }, 'Combo1', 'Du måste välja vilken kontodel sökningen skall göras på.'],
    [{ Urval1: '  ' }, 'Urval1', 'Du måste ange ett kontovärde.'],
    [{ Urval1: 'ABC' }, 'Urval1', 'Kontovärdet måste vara numeriskt.'],
    [{ Urval1: '0' }, 'Urval1', 'Kontovärdet måste vara numeriskt.'],
    [{ Urval1: '9999999999' }, 'Urval1', 'Kontovärdet måste vara numeriskt.'],
    [{ kdel2: 'Ansvar', from2: '' }, 'from2', 'Du måste ange ett kontovärde.'],
  ];
  let previous = null;
  for (const [wrong, field, message] of cases) {
    const entries = { ...good, kdel2: '-- Välj --', from2: '', ...wrong };
    for (const [name, value] of Object.entries(entries)) {
      if (name === 'Combo1' || name === 'kdel2') await choose(page, `#${name}`, value);
      else await page.fill(`#${name}`, value);
    }
    page.alerts.length = 0;
    // The form is on show before and after: the refusal's alert tells that the answer came.
    const alerted = page.waitForEvent('dialog');
    await page.click('#SearchButton');
    await alerted;
    await page.waitForSelector('#Combo1');
    assert.deepEqual(page.alerts, [message], JSON.stringify(wrong));
    assert.equal(await background(page, `#${field}`), red, field);
    // The field that failed before and is right now has its own colour back.
    if (previous && previous !== field) assert.notEqual(await background(page, `#${previous}`), red, previous);
    previous = field;
  }
  assert.equal(await page.textContent('#IWLabel1'), 'Kontoutdrag');  // no search ran
});

test('a statement across a year end with two filter rows and an exclusion; "Summera"; a verification; the exports', async () => {
  const page = await newPage(browser);
  await openKonto(page);
  await page.fill('#From', '2406');
  await page.fill('#Tom', '2503');
  await choose(page, '#Combo1', 'Konto');
  await page.fill('#Urval1', '5');
  await page.check('#Summera_box');
  assert.equal(await page.isVisible('#kdel3'), false);  // rows appear one after another
  await choose(page, '#kdel2', 'Ansvar');
  assert.equal(await page.isVisible('#kdel3'), true);
  assert.equal(await page.isVisible('#Remove2'), true);
  await page.fill('#from2', '100');
  await page.fill('#Tom2', '299');
  await choose(page, '#opt3', 'Exkludera');
  await choose(page, '#kdel3', 'Ansvar');
  await page.fill('#from3', '200');
  await page.fill('#tom3', '200');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  assert.deepEqual(page.alerts, []);
  assert.equal(await page.textContent('#IWLabel1'), 'Kontoutdrag för Konto 5 Period 2406-2503');
  assert.equal(await page.textContent('#IWDBGrid1 .wf-caption'), 'Kontoutdrag');

  // The same sums straight from the transactions: the opening balance of a result account
  // is the year's movement before the first period.
  const where = (account) => `TFTG = 1 AND ${account} AND trim(TKTOB) BETWEEN '100' AND '299' AND NOT trim(TKTOB) BETWEEN '200' AND '200'`;
  const range = `"TÅR" * 100 + TPER BETWEEN 202406 AND 202503`;
  const group = 'GROUP BY "TÅR", TPER, TBOKDA, TVER, TTYP, TTEXT, TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF';
  const sums = (account) => {
    const [[opening]] = host(`SELECT coalesce(sum(TBEL), 0) FROM "R.TRANS" WHERE ${where(account)} AND "TÅR" = 2024 AND TPER < 6`);
    const [[lines, moved]] = host(`SELECT count(*), coalesce(sum(s), 0) FROM (SELECT sum(TBEL) AS s FROM "R.TRANS" WHERE ${where(account)} AND ${range} ${group})`);
    return { opening, lines, moved };
  };
  const all = sums(`TKTOA LIKE '5%'`);
  assert.ok(all.lines > 5 && all.opening !== 0, `the demo holds such lines (${JSON.stringify(all)})`);
  assert.ok(Math.abs(amount(await page.textContent('#IB')) - all.opening) < 0.01);
  assert.ok(Math.abs(amount(await page.textContent('#REDPER')) - all.moved) < 0.01);
  assert.ok(Math.abs(amount(await page.textContent('#UB')) - (all.opening + all.moved)) < 0.01);
  const rows = await gridRows(page);
  assert.equal(rows.length, all.lines);
  assert.ok(Math.abs(rows.reduce((sum, r) => sum + amount(r[4]), 0) - all.moved) < 0.01);
  assert.ok(rows.every((r) => r[7].startsWith('5') && r[8] >= '100' && r[8] <= '299' && r[8] !== '200'), JSON.stringify(rows));
  assert.ok(new Set(rows.map((r) => r[7])).size > 1, 'more than one account begins with 5');
  assert.ok(rows.some((r) => r[0] === '2024') && rows.some((r) => r[0] === '2025'), 'both years');
  assert.ok(rows.every((r) => `${r[0]}${r[1]}` >= '202406' && `${r[0]}${r[1]}` <= '202503'));
  assert.deepEqual(await page.$$eval('#IWDBGrid1 th', (t) => t.map((h) => h.textContent)),
    ['År', 'Period', 'Bokf.dat', 'Vernr', 'Belopp', 'Transtyp', 'Text', ' Konto ', ' Ansvar ', ' Verksamhet ', ' Aktivitet ', ' Projekt ', ' Anläggning ']);

  let downloaded = page.waitForEvent('download');
  await page.click('#IWButton3');
  let download = await downloaded;
  assert.equal(download.suggestedFilename(), 'Kontoutdrag.xls');
  let book = readWorkbook(await download.path());
  assert.deepEqual(book.header, ['År', 'Period', 'Bokf.dat', 'Vernr', 'Belopp', 'Transtyp', 'Text', 'Konto', 'Ansvar', 'Verksamhet', 'Aktivitet', 'Projekt', 'Anläggning']);
  assert.equal(book.rows.length, all.lines);
  assert.ok(Math.abs(book.rows.reduce((sum, r) => sum + r[4], 0) - all.moved) < 0.01);

  // A supplier invoice's verification: all its lines, and the invoice in the window "Faktura".
  const invoice = rows.find((r) => r[5] === '816');
  assert.ok(invoice, 'a supplier invoice in the statement');
  await page.click(`#IWDBGrid1 td:text-is("${invoice[3]}")`);
  await page.waitForSelector('#VerButton');
  const vernr = Number(invoice[3]);
  assert.equal(await page.textContent('#IWLabel1'), `Vernr ${vernr} År ${invoice[0]}`);
  const [[count, total]] = host(`SELECT count(*), round(sum(TBEL), 2) FROM "R.TRANS" WHERE TFTG = 1 AND TVER = ? AND "TÅR" = ?`, vernr, invoice[0]);
  assert.equal((await gridRows(page)).length, count);
  assert.equal(total, 0);  // a verification balances
  // (Headless Chromium shows no PDF: the window's request tells where it went.)
  const invoiceAnswer = page.context().waitForEvent('response', (r) => r.url().includes('faktura.dll'));
  const popupOpened = page.waitForEvent('popup');
  await page.click('#VerButton');
  const popup = await popupOpened;
  assert.equal((await invoiceAnswer).url(), `${programs.tessaro}/faktura.dll?ftg=001&vernr=${vernr}`);
  assert.equal(await windowName(popup), 'Faktura');
  await popup.close();
  downloaded = page.waitForEvent('download');
  await page.click('#IWButton3');
  download = await downloaded;
  assert.equal(download.suggestedFilename(), 'Verifikation.xls');
  book = readWorkbook(await download.path());
  assert.deepEqual(book.header, ['Konto', 'Ansvar', 'Verksamhet', 'Aktivitet', 'Projekt', 'Anläggning', 'Bokf.dat', 'Belopp', 'Text']);
  assert.equal(book.rows.length, count);

  // A verification of another type has no invoice to show.
  await page.click('#IWButton1');
  await page.waitForSelector('#VerButton', { state: 'detached' });
  const other = rows.find((r) => r[5] !== '816' && r[5] !== '922');
  if (other) {
    await page.click(`#IWDBGrid1 td:text-is("${other[3]}")`);
    await page.waitForSelector('#VerButton', { state: 'attached' });
    assert.equal(await page.isVisible('#VerButton'), false, JSON.stringify(other));
    await page.click('#IWButton1');
    await page.waitForSelector('#VerButton', { state: 'detached' });
  }

  // Back on the statement form with every entry kept; "Summera" off: only the account itself.
  await page.click('#IWButton1');
  await page.waitForSelector('#Combo1');
  assert.equal(await page.inputValue('#from3'), '200');
  await page.fill('#Urval1', '5020');
  await page.uncheck('#Summera_box');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  const one = sums(`TKTOA = '5020      '`);
  const oneRows = await gridRows(page);
  assert.equal(oneRows.length, one.lines);
  assert.ok(oneRows.every((r) => r[7] === '5020'));
  assert.ok(Math.abs(amount(await page.textContent('#REDPER')) - one.moved) < 0.01);
  assert.ok(Math.abs(amount(await page.textContent('#IB')) - one.opening) < 0.01);
  assert.deepEqual(page.alerts, []);
});

test('a company that is no number, or too large for one, refuses with the conversion error', async () => {
  for (const company of ['99999999999', 'abc']) {
    const page = await newPage(browser);
    const alerted = page.waitForEvent('dialog');
    await start(page, programs.brimvall, `company=${company}&command=konto`);
    await alerted;
    assert.deepEqual(page.alerts, [`'${company}' is not a valid integer value`]);
    assert.equal(await page.textContent('#IWLabel1'), 'Kommer strax ...');
    assert.equal(await page.$('#Combo1'), null);
    await page.close();
  }
});

test('suggestions follow the typed prefix and the period\'s date; a mouse choice fills the field, Tab closes them', async () => {
  const page = await newPage(browser);
  await openKonto(page);
  await choose(page, '#Combo1', 'Konto');
  const options = () => page.$$eval('#Srch1 option', (o) => o.map((x) => x.textContent));
  const cases = [
    // period, typed, suggestions (5020 changed its text after June 2024; 5800 closed with 2025)
    ['2401', '50', ['5010 Lokalhyra', '5020 El för lokaler']],
    ['2501', '50', ['5010 Lokalhyra', '5020 El och värme för lokaler']],
    ['2501', '58', ['5800 Resor och logi']],
    ['2601', '58', []],
    ['25x1', '50', []],  // no date: no suggestions, and no database error
  ];
  for (const [period, typed, expected] of cases) {
    await page.fill('#From', period);
    await page.fill('#Urval1', '');
    await page.click('#Urval1');
    await page.keyboard.type(typed);
    await settled(page);
    assert.equal(await page.isVisible('#Srch1'), expected.length > 0, `${period} ${typed}`);
    if (expected.length) assert.deepEqual(await options(), expected, `${period} ${typed}`);
  }
  assert.deepEqual(page.alerts, []);

  await page.fill('#From', '2501');
  await page.fill('#Urval1', '');
  await page.click('#Urval1');
  await page.keyboard.type('50');
  await settled(page);
  await page.click('#Srch1 option:text-is("5020 El och värme för lokaler")');  // chosen with the mouse
  await settled(page);
  assert.equal(await page.isVisible('#Srch1'), false);
  assert.equal(await page.inputValue('#Urval1'), '5020');

  await page.fill('#Urval1', '');
  await page.click('#Urval1');
  await page.keyboard.type('19');
  await settled(page);
  assert.equal(await page.isVisible('#Srch1'), true);
  await page.keyboard.press('Tab');
  await settled(page);
  assert.equal(await page.isVisible('#Srch1'), false);
  assert.equal(await page.inputValue('#Urval1'), '19');
  assert.deepEqual(page.alerts, []);
});
