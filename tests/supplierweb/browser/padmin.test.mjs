// The report service's personnel administration (tessaro's "/padmin.dll") in Chromium at the
// browser's default font: each edit form's inputs are as wide as their columns' characters
// (up to the style sheet's bound), and every form fits a window 1280 pixels wide with "Spara"
// in view. The forms
// are only opened (screens may be read with GET), never saved: the host's data is shared
// with the other browser tests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startWithBrowser, stopAll } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

// Each text input's width against a text of as many characters as its size, in the input's
// own font: an input sized in bytes is four times too wide.
async function inputWidths(page) {
  return page.evaluate(() => [...document.querySelectorAll('input.edit')].map((input) => {
    const sample = document.createElement('span');
    sample.style.font = getComputedStyle(input).font;
    sample.style.whiteSpace = 'pre';
    sample.textContent = '0'.repeat(Number(input.getAttribute('size')));
    document.body.appendChild(sample);
    const text = sample.getBoundingClientRect().width;
    sample.remove();
    return { name: input.name, size: Number(input.getAttribute('size')), input: input.getBoundingClientRect().width, text };
  }));
}

test('each edit form shows its inputs as wide as their characters, with Spara in reach', async () => {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    httpCredentials: { username: 'ANNA', password: 'Anna-demo-1' },
  });
  context.setDefaultTimeout(15000);
  try {
    const page = await context.newPage();
    const forms = [
      { form: 'select?addusr=x', sizes: { Användaridentitet: 50, Lösenord: 255, Namn: 60, Kommentar: 255 } },
      { form: 'select?edtusr=x&id=ANNA', sizes: { Lösenord: 255, Namn: 60, Kommentar: 255 } },
      { form: 'select?addrad=x&ownerid=ANNA', sizes: { Ansvar: 20 } },
      { form: 'select?edtrad=x&id=1&ownerid=ANNA', sizes: { Ansvar: 20 } },
    ];
    for (const { form, sizes } of forms) {
      await page.goto(`${programs.tessaro}/padmin.dll/${form}`);
      const save = page.locator('input[type="submit"][value="Spara"]');
      await save.waitFor();
      const widths = await inputWidths(page);
      assert.deepEqual(Object.fromEntries(widths.map((w) => [w.name, w.size])), sizes, form);
      for (const w of widths) assert.ok(w.input <= 1.5 * w.text + 24, `${form}: ${w.name} is ${w.input} px for ${w.text} px of text`);
      const box = await save.boundingBox();
      assert.ok(box.x + box.width <= 1280, `${form}: Spara ends at ${box.x + box.width} px`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 1280, form);
    }
  } finally {
    await context.close();
  }
});
