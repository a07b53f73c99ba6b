// Close reconciliation: subledger against GL and bank, and the exceptions to look at.
import { companyLoad } from './api.js';
import { $, centsFmt, clear, el, fill, list, setAll, setText, text } from './dom.js';
import { CATEGORY_LABELS, label } from './labels.js';

export function render(d) {
  setText('recon-subledger', d.subledgerBalance);
  setText('recon-gl', d.glTotal);
  setText('recon-diff', d.glDifference);
  const matched = Number(d.bankMatched) || 0;
  setText('recon-bank', text(d.bankMatched) + ' / ' + (matched + (Number(d.bankUnmatched) || 0)));

  const counts = d.countsByCategory && typeof d.countsByCategory === 'object' ? d.countsByCategory : {};
  const cats = Object.keys(counts).map((c) => label(CATEGORY_LABELS, c) + ': ' + text(counts[c]));
  setText('recon-line', 'As of ' + text(d.asOf) + ' · ' + (cats.length ? cats.join(' · ') : 'no exceptions') +
    ' · ' + text(d.glNote));

  fill('recon-body', list(d.exceptions), (x) => el('tr', null,
    el('td', null, el('span', { className: 'pill pill-pending' }, label(CATEGORY_LABELS, x.category))),
    el('td', null, x.party),
    el('td', { className: 'nowrap' }, x.ref),
    el('td', { className: 'nowrap' }, x.date),
    el('td', { className: 'num' }, centsFmt(x.amountCents)),
    el('td', { className: 'num' }, text(x.ageDays) + 'd'),
    el('td', { className: 'detail-cell' }, x.detail)));
}

export function blank() {
  setAll('—', 'recon-subledger', 'recon-gl', 'recon-diff', 'recon-bank');
  setText('recon-line', '');
  clear($('recon-body'));
}

export const load = companyLoad({ name: 'recon', render, blank },
  (company) => '/api/recon?company=' + company);

export function start() {
  $('recon-refresh').addEventListener('click', load);
}
