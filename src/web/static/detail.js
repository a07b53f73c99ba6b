// Finding detail: the records of one finding, why they were grouped, and the reviewer's decision.
import { load as loadView, postJSON } from './api.js';
import { $, busy, clearAll, el, enc, fill, list, localTime, setAll, setFigure, setText, showBanner, text } from './dom.js';
import { label, pill, RULE_TEXTS, STATUS_LABELS } from './labels.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';

let findingId = null;
let show = () => {};

function field(name, value) {
  return el('div', { className: 'ev-field' }, el('span', { className: 'ev-label' }, name), el('span', null, value));
}

export function render(f) {
  setText('detail-title', (f.kind === 'payments' ? 'Payment finding' : 'Invoice finding') + ' — ' + text(f.vendor));
  const p = $('detail-pill');
  p.className = 'pill pill-' + text(f.status);
  p.textContent = label(STATUS_LABELS, f.status);

  const members = list(f.members);
  setFigure('detail-risk', f.risk);
  setText('detail-score', text(f.maxScore) + ' / 100');
  setText('detail-count', members.length);

  fill('evidence', members, (m) => el('div', { className: 'ev-card' },
    el('div', { className: 'ev-id' }, text(m.id) + (m.method ? ' · ' + text(m.method) : '')),
    el('div', { className: 'ev-amount' }, m.amount),
    field('Vendor', m.vendor),
    field('Invoice no.', m.invoiceNo),
    field('Date', m.date)));

  fill('why', list(f.pairs), (pr) => el('div', { className: 'pair' },
    el('div', { className: 'pair-line' }, text(pr.a) + ' ↔ ' + text(pr.b) + ' · match score ' + text(pr.score)),
    el('div', { className: 'pair-rules' }, list(pr.rules).map((c) => label(RULE_TEXTS, c)).join(' · '))),
  el('p', { className: 'muted' }, 'Grouped by the register overpayment check.'));

  $('note').value = text(f.note);
  fill('history', list(f.history), (h) => el('li', null,
    el('div', null, pill(h.Status), ' ', el('span', { className: 'hist-note' }, h.Note)),
    el('div', { className: 'hist-at muted' }, localTime(h.At))),
  el('li', { className: 'muted' }, 'No decisions yet.'));
}

// A finding that could not be loaded cannot be decided either.
export function blank() {
  findingId = null;
  setText('detail-title', 'Finding');
  $('detail-pill').className = 'pill';
  setAll('', 'detail-pill', 'detail-risk', 'detail-score', 'detail-count');
  clearAll('evidence', 'why', 'history');
  $('note').value = '';
}

const view = { name: 'detail', render, blank };

// Opened from the queue, the detail view is shown with the finding or with why it could not be loaded.
export function open(id, fromQueue) {
  findingId = id;
  return loadView(view, '/api/finding?id=' + enc(id) + '&company=' + enc(state.company)).then((current) => {
    if (!current || !fromQueue) return;
    $('decision-msg').hidden = true;
    show('detail');
    $('detail-title').focus();
  });
}

function decide(ev) {
  const status = ev.currentTarget.dataset.status;
  if (findingId === null) return;
  const id = findingId;
  const msg = $('decision-msg');
  busy(Array.from(document.querySelectorAll('.decision-buttons button')), () => postJSON('/api/disposition', {
    company: state.company,
    id: Number(id),
    status: status,
    note: $('note').value
  }).then(() => {
    showBanner(msg, false, 'Decision saved to the audit trail.');
    return Promise.all([open(id, false), dashboard.load()]);
  }, (e) => {
    showBanner(msg, true, e.message);
  }));
}

// showView(name) switches the page to another view.
export function start(showView) {
  show = showView;
  $('back-to-queue').addEventListener('click', () => show('findings'));
  document.querySelectorAll('.decision-buttons button').forEach((b) => b.addEventListener('click', decide));
}
