// Findings queue: the filtered list of finding groups; a row opens its finding.
import { companyLoad } from './api.js';
import { $, clear, el, enc, fill, list, setText, text } from './dom.js';
import { pill } from './labels.js';

let open = () => {};

export function render(d) {
  setText('findings-count', text(d.total) + ' findings');
  fill('findings-body', list(d.items), (it) => {
    const row = el('tr', { className: 'clickable' },
      el('td', null, el('button', { type: 'button', className: 'row-link' }, it.vendor)),
      el('td', null, it.invoiceNos),
      el('td', null, it.kind === 'payments' ? 'Payment' : 'Invoice'),
      el('td', { className: 'num' }, it.members),
      el('td', { className: 'num' }, it.maxScore),
      el('td', { className: 'num' }, el('strong', null, it.risk)),
      el('td', null, pill(it.status)));
    row.addEventListener('click', () => open(it.id));
    return row;
  });
}

export function blank() {
  setText('findings-count', '');
  clear($('findings-body'));
}

export const load = companyLoad({ name: 'findings', render, blank },
  (company) => '/api/findings?company=' + company + '&kind=' + enc($('filter-kind').value) +
    '&status=' + enc($('filter-status').value) + '&limit=200');

// openFinding(id) is called with the id of a clicked row.
export function start(openFinding) {
  open = openFinding;
  $('filter-kind').addEventListener('change', load);
  $('filter-status').addEventListener('change', load);
}
