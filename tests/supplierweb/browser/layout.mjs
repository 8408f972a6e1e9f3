// The layout check of a form as Chromium draws it at its default font, by the boxes the
// browser gives the form's visible controls (captions, fields, buttons, links, grids, bands
// and tab controls with what they hold). Faults: two controls whose boxes overlap (neither
// holding the other), a caption, link or button whose text wraps onto a second line or runs
// out of its own box, a control that lies outside the band or page that holds it. The
// answer lists the faults by the controls' ids and texts (empty: the form reads cleanly).
export async function layoutFaults(page) {
  return page.evaluate(() => {
    const form = document.getElementById('wf_form');
    // The suggestion list drops down over the form by design; the label behind every
    // control of the account statement takes the clicks beside them.
    const overlays = new Set(['Srch1', 'IWLabel25']);
    const shown = (e) => {
      for (let x = e; x && x !== form; x = x.parentElement) if (getComputedStyle(x).display === 'none') return false;
      const box = e.getBoundingClientRect();
      return getComputedStyle(e).visibility !== 'hidden' && box.width > 0 && box.height > 0;
    };
    const controls = Array.from(form.querySelectorAll('[id]')).filter((e) =>
      !e.id.startsWith('wf_') && !e.id.endsWith('_box') && !overlays.has(e.id) && shown(e));
    const name = (e) => `${e.id} "${(e.textContent || e.value || '').trim().slice(0, 40)}"`;
    const faults = [];
    const boxes = controls.map((e) => ({ e, r: e.getBoundingClientRect() }));
    boxes.forEach(({ e, r }, i) => {
      for (const { e: other, r: o } of boxes.slice(i + 1)) {
        if (e.contains(other) || other.contains(e)) continue;
        const w = Math.min(r.right, o.right) - Math.max(r.left, o.left);
        const h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
        if (w > 0.5 && h > 0.5) faults.push(`${name(e)} overlaps ${name(other)}`);
      }
      const holder = e.parentElement.closest('[id]');
      if (holder !== form && !holder.id.startsWith('wf_')) {
        const p = holder.getBoundingClientRect();
        if (r.left < p.left - 0.5 || r.right > p.right + 0.5 || r.top < p.top - 0.5 || r.bottom > p.bottom + 0.5)
          faults.push(`${name(e)} lies outside ${holder.id}`);
      }
      if (!['SPAN', 'A', 'BUTTON'].includes(e.tagName) || e.querySelector('input, [id]')) return;
      const range = document.createRange();
      range.selectNodeContents(e);
      const lines = new Set(Array.from(range.getClientRects()).filter((x) => x.width > 0).map((x) => Math.round(x.bottom)));
      if (lines.size > 1) faults.push(`${name(e)} wraps onto ${lines.size} lines`);
      if (e.scrollWidth > e.clientWidth + 1) faults.push(`${name(e)} runs out of its box: ${e.scrollWidth} in ${e.clientWidth}`);
    });
    return faults;
  });
}
