// The report service's pages in Chromium with the site's style sheet: a heading whose align
// says right stands right, its text ending where the figures of its column end, so that no
// amount stands under the heading of its neighbour.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startWithBrowser, stopAll } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

// For every heading with align="right" (in any case): where its text ends, and where the
// text of the first figure of its column ends.
async function rightHeadings(page) {
  return page.evaluate(() => {
    const textRight = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const boxes = Array.from(range.getClientRects()).filter((r) => r.width > 0);
      return boxes.length ? Math.max(...boxes.map((r) => r.right)) : null;
    };
    return Array.from(document.querySelectorAll('th'))
      .filter((th) => (th.getAttribute('align') || '').toLowerCase() === 'right')
      .map((th) => {
        const column = th.cellIndex;
        const row = Array.from(th.closest('table').rows).find((r) =>
          r !== th.parentElement && r.cells[column]?.tagName === 'TD' && r.cells[column].textContent.trim() !== '');
        return { heading: th.textContent.trim(), head: textRight(th), figure: row ? textRight(row.cells[column]) : null };
      });
  });
}

test('headings of number columns stand right, over their figures', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(15000);
  try {
    const page = await context.newPage();
    for (const address of [
      '/objhist.dll/?ftg=1&objnr=0000001234',
      '/resrad.dll?ftg=1&faknr=100002',
      '/trans.dll?ftg=1&periodfr=202501&periodto=202511&kA=5010',
      '/saldo.dll/show?ftg=1&id=MEDEL01&del=1',
    ]) {
      await page.goto(programs.tessaro + address);
      await page.waitForSelector('th');
      const headings = await rightHeadings(page);
      assert.ok(headings.some((h) => h.figure !== null), `${address}: a number column with figures`);
      for (const { heading, head, figure } of headings) {
        if (figure === null) continue;
        assert.ok(Math.abs(head - figure) <= 1, `${address}: "${heading}" ends at ${head}, its figures at ${figure}`);
      }
    }
  } finally {
    await context.close();
  }
});
