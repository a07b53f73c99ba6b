// Cash application: which receipts paid which open customer invoices, and what is left over.
import { companyLoad } from './api.js';
import { $, centsFmt, clearAll, el, fill, list, setFigure, setFigures, text } from './dom.js';

export function render(d) {
  setFigure('cash-received', d.totalReceived);
  setFigure('cash-applied', d.totalApplied);
  setFigure('cash-unapplied', d.totalUnapplied);

  fill('cash-body', list(d.applications), (a) => el('tr', null,
    el('td', null, a.receiptId),
    el('td', null, a.customer),
    el('td', null, list(a.invoiceNos).map(text).join(', ')),
    el('td', { className: 'num' }, centsFmt(a.appliedCents)),
    el('td', null, el('span', { className: 'chip' }, a.rule)),
    el('td', { className: 'detail-cell' }, a.detail)));

  fill('cash-unapplied-list', list(d.unapplied), (r) => el('li', null,
    text(r.ID) + ' · ' + text(r.Customer) + ' · ' + text(r.Date) + ' · ',
    el('strong', null, centsFmt(r.AmountCents)), ' · ref “' + (r.Reference ? text(r.Reference) : '—') + '”'),
  el('li', { className: 'muted' }, 'None — every receipt was applied.'));

  fill('cash-open-list', list(d.openInvoices), (o) => el('li', null,
    text(o.invoiceNo) + ' · ' + text(o.customer) + ' · ' + text(o.date) + ' · remaining ',
    el('strong', null, centsFmt(o.remainingCents)), ' of ' + centsFmt(o.originalCents)),
  el('li', { className: 'muted' }, 'No open invoices remain.'));
}

export function blank() {
  setFigures('—', 'cash-received', 'cash-applied', 'cash-unapplied');
  clearAll('cash-body', 'cash-unapplied-list', 'cash-open-list');
}

export const load = companyLoad({ name: 'cashapp', render, blank },
  (company) => '/api/cashapp?company=' + company);

export function start() {
  $('cash-refresh').addEventListener('click', load);
}
