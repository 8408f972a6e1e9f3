// The supplier search in Chromium: the start commands, the letter links, the name search,
// "Endast aktiva" and the 500-row limit, the shared look.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { caption, gridRows, newPage, openSupplierSearch, start, startWithBrowser, stopAll } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser({ tessaro: false })));
after(() => stopAll(programs, browser));

test('the start command opens the supplier search only for levreg in any case', async () => {
  for (const [command, opens] of [['levreg', true], ['Levreg', true], ['LEVREG', true], ['levreg%20', false], ['lev', false], ['', false]]) {
    const page = await newPage(browser);
    // The timer posts the page once, 10 ms after it has loaded.
    const posted = page.waitForResponse((r) => r.url().endsWith('/exec'));
    await start(page, programs.brimvall, `company=001&command=${command}`);
    await posted;
    await page.waitForLoadState('load');
    if (opens) {
      await page.waitForSelector('#Supplier');
      assert.equal(await page.textContent('#IWLabel1'), 'Sök leverantörsfaktura', command);
    } else {
      assert.equal(await page.textContent('#IWLabel1'), 'Kommer strax ...', command);
      assert.equal(await page.$('#Supplier'), null, command);
      assert.equal(await page.$('[data-wf-timer]'), null, command);  // it fires once
    }
    assert.deepEqual(page.alerts, [], command);
    await page.close();
  }
});

test('the first list stops at 500 suppliers; letter links in their order search by initial letter', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '002');
  assert.equal(await caption(page),
    'Listan är ej fullständig på grund av för många poster, ange sökvillkor för att minska antalet poster.');
  assert.equal((await gridRows(page)).length, 500);
  const letters = await page.$$eval('a[id^=IWLink]', (links) => links.map((a) => a.textContent));
  assert.equal(letters.join(''), 'ABCDEFGHIJKLMNOPQRSTUWVXYZÅÄÖ');
  for (const letter of ['W', 'Ö']) {
    await page.click(`a[id^=IWLink]:text-is("${letter}")`);
    await page.waitForFunction((l) => document.querySelector('#IWDBGrid1 .wf-caption')?.textContent.endsWith(l), letter);
    assert.equal(await caption(page), `Leverantörer vars namn börjar på bokstaven ${letter}`);
    const rows = await gridRows(page);
    assert.ok(rows.length > 0, letter);
    for (const [name] of rows) assert.equal(name[0], letter, name);
  }
  // The shared look, as the browser computes it.
  const colours = await page.evaluate(() => ({
    page: getComputedStyle(document.body).backgroundColor,
    second: getComputedStyle(document.querySelectorAll('#IWDBGrid1 tbody tr')[1]).backgroundColor,
    title: getComputedStyle(document.querySelector('#IWDBGrid1 th')).color,
  }));
  assert.deepEqual(colours, { page: 'rgb(238, 238, 238)', second: 'rgb(247, 247, 247)', title: 'rgb(255, 255, 255)' });
  await page.hover('#IWDBGrid1 tbody tr:nth-child(1) td');
  assert.equal(await page.$eval('#IWDBGrid1 tbody tr:nth-child(1)', (r) => getComputedStyle(r).backgroundColor),
    'rgb(217, 236, 255)');
  assert.deepEqual(page.alerts, []);
});

test('the name search runs on Enter with the text as typed and shows it trimmed', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  await page.fill('#Supplier', '  ström');
  await page.press('#Supplier', 'a');  // any other key searches nothing
  await page.fill('#Supplier', '  ström');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.startsWith('Leverantörer som'));
  assert.equal(await caption(page), 'Leverantörer som innehåller "ström" i namnet');
  // Blanks count: no supplier name holds "  ström".
  assert.deepEqual(await gridRows(page), []);
  await page.fill('#Supplier', 'ström');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#IWDBGrid1 tbody tr').length > 0);
  assert.deepEqual((await gridRows(page)).map((r) => r[0]), ['Bergström & Söner El AB']);
  // Text typed into the caption is escaped.
  await page.fill('#Supplier', '<b>x</b>');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.includes('<b>'));
  assert.equal(await page.$('#IWDBGrid1 .wf-caption b'), null);
  assert.deepEqual(page.alerts, []);
});

test('the name search takes a supplier name\'s 30 characters, however much is typed or posted', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  assert.equal(await page.getAttribute('#Supplier', 'maxlength'), '30');
  // Past the field's own bound too: the posted text is cut to the name's length.
  await page.$eval('#Supplier', (input) => { input.removeAttribute('maxlength'); input.value = 'å'.repeat(32768); });
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.startsWith('Leverantörer som'));
  assert.equal(await caption(page), `Leverantörer som innehåller "${'å'.repeat(30)}" i namnet`);
  assert.deepEqual(await gridRows(page), []);
  assert.deepEqual(page.alerts, []);
});

test('"Sök" sends a letter outside windows-1252 as the letter itself', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  await page.fill('#Supplier', 'Wałbrzych');
  await page.click('#IWButton2');  // a full post of the page in windows-1252
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption')?.textContent.startsWith('Leverantörer som'));
  assert.equal(await caption(page), 'Leverantörer som innehåller "Wałbrzych" i namnet');
  assert.equal(await page.inputValue('#Supplier'), 'Wałbrzych');
  assert.deepEqual(page.alerts, []);
});

test('"Endast aktiva" after a letter search repeats the name search with the typed text', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  await page.click('a[id^=IWLink]:text-is("C")');
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.endsWith('C'));
  // Café Ängsblomman is closed: the letter search with "Endast aktiva" on leaves it out.
  assert.deepEqual(await gridRows(page), []);
  await page.click('#Aktiva_box');  // off: the name search for "" runs, closed suppliers included
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.startsWith('Leverantörer som'));
  assert.equal(await caption(page), 'Leverantörer som innehåller "" i namnet');
  const names = (await gridRows(page)).map((r) => r[0]);
  assert.ok(names.includes('Café Ängsblomman'), names.join());
  // The name search always leaves out the diverse supplier; the letter search does not.
  assert.ok(!names.includes('Nordisk Resebyrå AB'));
  await page.click('a[id^=IWLink]:text-is("N")');
  await page.waitForFunction(() => document.querySelector('#IWDBGrid1 .wf-caption').textContent.endsWith('N'));
  assert.ok((await gridRows(page)).some((r) => r[0] === 'Nordisk Resebyrå AB'));
  assert.equal(await page.isChecked('#Aktiva_box'), false);
  assert.deepEqual(page.alerts, []);
});
