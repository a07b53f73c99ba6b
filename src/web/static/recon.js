// Close reconciliation: subledger against GL and bank, and the exceptions to look at, one page of
// one category (or of all) at a time, largest amounts first.
import { companyLoad } from './api.js';
import { $, $button, centsFmt, clear, el, enc, fill, list, setFigure, setFigures, setText, text } from './dom.js';
import { CATEGORY_LABELS, label } from './labels.js';
import { state } from './state.js';

const PAGE = 50;
// The page shown: its category ('' for all) and first row, for the company it was chosen for.
const shown = { company: null, category: '', offset: 0 };

const count = (n) => (Number(n) || 0).toLocaleString('en-US');

function choose(category, offset) {
  shown.category = category;
  shown.offset = Math.max(0, offset);
  return load();
}

function categoryButtons(counts) {
  const all = Object.values(counts).reduce((s, n) => s + (Number(n) || 0), 0);
  const button = (category, name, n) => {
    const b = el('button', { type: 'button', className: 'btn', 'aria-pressed': String(category === shown.category) },
      name + ' (' + count(n) + ')');
    b.addEventListener('click', () => choose(category, 0));
    return b;
  };
  fill('recon-cats', all ? [''].concat(Object.keys(counts)) : [],
    (c) => (c ? button(c, label(CATEGORY_LABELS, c), counts[c]) : button('', 'All', all)));
}

// The pager of a paged answer; an answer with every exception has none.
function pager(d, rows) {
  const paged = d.total !== undefined && d.total !== null;
  $('recon-pager').hidden = !paged;
  if (!paged) return;
  const total = Number(d.total) || 0;
  setText('recon-range', rows ? 'showing ' + count(shown.offset + 1) + '–' + count(shown.offset + rows) + ' of ' +
    count(total) : 'none of ' + count(total));
  $button('recon-prev').disabled = shown.offset === 0;
  $button('recon-next').disabled = shown.offset + rows >= total;
}

export function render(d) {
  setFigure('recon-subledger', d.subledgerBalance);
  setFigure('recon-gl', d.glTotal);
  setFigure('recon-diff', d.glDifference);
  const matched = Number(d.bankMatched) || 0;
  setFigure('recon-bank', d.bankNote ? d.bankNote
    : text(d.bankMatched) + ' / ' + (matched + (Number(d.bankUnmatched) || 0)));

  const counts = d.countsByCategory && typeof d.countsByCategory === 'object' ? d.countsByCategory : {};
  const cats = Object.keys(counts).map((c) => label(CATEGORY_LABELS, c) + ': ' + text(counts[c]));
  setText('recon-line', 'As of ' + text(d.asOf) + ' · ' + (cats.length ? cats.join(' · ') : 'no exceptions') +
    ' · ' + text(d.glNote));
  categoryButtons(counts);

  const rows = list(d.exceptions);
  fill('recon-body', rows, (x) => el('tr', null,
    el('td', null, el('span', { className: 'pill pill-pending' }, label(CATEGORY_LABELS, x.category))),
    el('td', null, x.party),
    el('td', { className: 'nowrap' }, x.ref),
    el('td', { className: 'nowrap' }, x.date),
    el('td', { className: 'num' }, centsFmt(x.amountCents)),
    el('td', { className: 'num' }, text(x.ageDays) + 'd'),
    el('td', { className: 'detail-cell' }, x.detail)));
  pager(d, rows.length);
}

export function blank() {
  setFigures('—', 'recon-subledger', 'recon-gl', 'recon-diff', 'recon-bank');
  setText('recon-line', '');
  clear($('recon-body'));
  clear($('recon-cats'));
  $('recon-pager').hidden = true;
}

// Another company starts again at the first page of all categories.
export const load = companyLoad({ name: 'recon', render, blank }, (company) => {
  if (shown.company !== state.company) Object.assign(shown, { company: state.company, category: '', offset: 0 });
  return '/api/recon?company=' + company + '&category=' + enc(shown.category) + '&limit=' + PAGE +
    '&offset=' + shown.offset;
});

export function start() {
  $('recon-refresh').addEventListener('click', load);
  $('recon-prev').addEventListener('click', () => choose(shown.category, shown.offset - PAGE));
  $('recon-next').addEventListener('click', () => choose(shown.category, shown.offset + PAGE));
}
