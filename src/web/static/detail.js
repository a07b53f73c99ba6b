// Finding detail: the records of one finding, why they were grouped, and the reviewer's decision.
// Keys: 1–4 decide, n opens the next pending finding of the queue, u undoes the last decision.
import { load as loadView, postJSON, request } from './api.js';
import { $, $button, $buttons, $input, $textarea, busy, clearAll, el, enc, fill, list, localTime, moneyText, setAll, setFigure, setText, showBanner, text } from './dom.js';
import { KIND_LABELS, label, pill, RULE_TEXTS, STATUS_LABELS } from './labels.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';
import { viewQuery } from './findings.js';

let findingId = null;
let shown = null;
/** @type {(view: string) => void} */
let show = () => {};

const date = (at) => text(at).slice(0, 10);

// "previously decided: Confirmed duplicate on 2026-12-15 for members P1, P2, group changed: +P9"
function earlierText(e) {
  const changes = list(e.added).map((m) => '+' + m).concat(list(e.removed).map((m) => '-' + m));
  return 'previously decided: ' + label(STATUS_LABELS, e.status) + ' on ' + date(e.at) + ' for members ' +
    list(e.members).join(', ') + ', group changed: ' + changes.join(', ');
}

function field(name, value) {
  return el('div', { className: 'ev-field' }, el('span', { className: 'ev-label' }, name), el('span', null, value));
}

function vendorCard(m) {
  return el('div', { className: 'ev-card' },
    el('div', { className: 'ev-id' }, text(m.id) + ' · vendor record'),
    field('Name', m.vendor),
    field('Bank account', m.bankAccount),
    field('Routing', m.routing),
    field('Tax ID', m.taxId),
    field('Bank changed', m.changedAt));
}

export function render(f) {
  shown = f;
  setText('detail-title', label(KIND_LABELS, f.kind) + ' finding — ' + text(f.vendor));
  const p = $('detail-pill');
  p.className = 'pill pill-' + text(f.status);
  p.textContent = label(STATUS_LABELS, f.status);

  const members = list(f.members);
  setFigure('detail-risk', f.risk);
  setText('detail-score', text(f.maxScore) + ' / 100');
  setText('detail-count', members.length);

  fill('evidence', members, (m) => 'bankAccount' in m ? vendorCard(m) : el('div', { className: 'ev-card' },
    el('div', { className: 'ev-id' }, text(m.id) + (m.method ? ' · ' + text(m.method) : '')),
    el('div', { className: 'ev-amount' }, moneyText(m.amount)),
    field('Vendor', m.vendor),
    field('Invoice no.', m.invoiceNo),
    field('Date', m.date)));

  fill('earlier', list(f.earlier), (e) => {
    const link = el('button', { type: 'button', className: 'btn ghost' }, 'See the earlier trail');
    link.addEventListener('click', () => open(e.findingId, true));
    return el('div', { className: 'banner earlier' }, el('span', null, earlierText(e)), ' ', link);
  });

  // Suppressions steer the duplicate checks only; a vendor master finding goes by its decision.
  $('stop-flagging').hidden = f.kind === 'vendors';
  if (f.kind === 'vendors') {
    // A vendor master rule concerns the records together, not pairs of them.
    fill('why', list(f.pairs), (pr) => el('div', { className: 'pair' },
      el('div', { className: 'pair-rules' }, list(pr.rules).map((c) => label(RULE_TEXTS, c)).join(' · ')),
      el('div', { className: 'pair-line' }, text(f.evidence))));
  } else fill('why', list(f.pairs), (pr) => {
    const never = el('button', { type: 'button', className: 'btn btn-small' }, 'Never flag this pair again');
    never.addEventListener('click', (ev) => suppress(ev, { kind: 'pair', recordKind: f.kind, a: pr.a, b: pr.b }));
    return el('div', { className: 'pair' },
      el('div', { className: 'pair-line' }, text(pr.a) + ' ↔ ' + text(pr.b) + ' · match score ' + text(pr.score)),
      el('div', { className: 'pair-rules' }, list(pr.rules).map((c) => label(RULE_TEXTS, c)).join(' · ')),
      el('div', { className: 'pair-actions' }, never));
  },
  el('p', { className: 'muted' }, 'Grouped by the register overpayment check.'));

  $textarea('note').value = text(f.note);
  fill('history', list(f.history), (h) => el('li', h.Undoes ? { className: 'hist-undo' } : null,
    el('div', null, h.Undoes ? el('span', { className: 'undo-tag' }, 'Undo → ') : null, pill(h.Status), ' ',
      el('span', { className: 'hist-note' }, h.Note)),
    el('div', { className: 'hist-at muted' }, localTime(h.At))),
  el('li', { className: 'muted' }, 'No decisions yet.'));
}

// A finding that could not be loaded cannot be decided either.
export function blank() {
  findingId = null;
  shown = null;
  setText('detail-title', 'Finding');
  $('detail-pill').className = 'pill';
  setAll('', 'detail-pill', 'detail-risk', 'detail-score', 'detail-count');
  clearAll('evidence', 'why', 'history', 'earlier');
  $textarea('note').value = '';
}

const view = { name: 'detail', render, blank };

// Opened from the queue, the detail view is shown with the finding or with why it could not be loaded.
/** @param {number} id @param {boolean} fromQueue */
export function open(id, fromQueue) {
  findingId = id;
  return loadView(view, '/api/finding?id=' + enc(id) + '&company=' + enc(state.company)).then((current) => {
    if (!current || !fromQueue) return;
    $('decision-msg').hidden = true;
    show('detail');
    $('detail-title').focus();
  });
}

/** @param {MouseEvent} ev */
function decide(ev) {
  const status = /** @type {HTMLButtonElement} */ (ev.currentTarget).dataset.status;
  if (findingId === null) return;
  const id = findingId;
  const msg = $('decision-msg');
  busy(Array.from($buttons('.decision-buttons button')), () => postJSON('/api/disposition', {
    company: state.company,
    id: Number(id),
    status: status,
    note: $textarea('note').value
  }).then(() => {
    showBanner(msg, false, 'Decision saved to the audit trail.');
    return Promise.all([open(id, false), dashboard.load()]);
  }, (e) => {
    showBanner(msg, true, e.message);
  }));
}

function undoLast() {
  if (findingId === null) return Promise.resolve();
  const id = findingId;
  const msg = $('decision-msg');
  return busy([$button('undo-last')], () => postJSON('/api/undo', { company: state.company, id: Number(id) }).then(() => {
    showBanner(msg, false, 'Last decision undone; both are in the audit trail.');
    return Promise.all([open(id, false), dashboard.load()]);
  }, (e) => showBanner(msg, true, e.message)));
}

// The pending finding after this one in the queue's order (filters, search and sort kept),
// or the first pending one when it is the last.
function nextPending() {
  if (findingId === null || !state.company) return Promise.resolve();
  const base = '/api/findings?company=' + enc(state.company) + viewQuery().replace(/&status=[^&]*/, '') + '&limit=1&ids=all';
  return Promise.all([request(base + '&status='), request(base + '&status=pending')]).then(([all, pending]) => {
    const waiting = new Set(list(pending.ids));
    const order = list(all.ids);
    const at = order.indexOf(Number(findingId));
    const next = order.slice(at + 1).find((id) => waiting.has(id) && id !== Number(findingId)) ??
      order.find((id) => waiting.has(id) && id !== Number(findingId));
    if (next === undefined) {
      showBanner($('decision-msg'), false, 'No other pending finding in the queue.');
      return undefined;
    }
    return open(next, true);
  }, (e) => showBanner($('decision-msg'), true, e.message));
}

// "Never flag this pair again" and "Exclude this vendor": kept with the reason typed beside them.
/** @param {MouseEvent} ev @param {{kind: string} & Record<string, unknown>} what */
function suppress(ev, what) {
  if (findingId === null) return Promise.resolve();
  const msg = $('suppress-msg');
  const id = findingId;
  return busy([/** @type {HTMLButtonElement} */ (ev.currentTarget)], () => postJSON('/api/suppressions',
    Object.assign({ company: state.company, note: $input('suppress-note').value }, what)).then(() => {
    $input('suppress-note').value = '';
    showBanner(msg, false, what.kind === 'pair'
      ? 'This pair will not be flagged again from the next audit on. Lift it under Suppressions.'
      : 'This vendor is left out of duplicate checks from the next audit on. Lift it under Suppressions.');
    return open(id, false);
  }, (e) => showBanner(msg, true, e.message)));
}

/** @type {Record<string, string>} */
const KEYS = { 1: 'confirmed', 2: 'valid', 3: 'vendor_contact', 4: 'pending' };

/** @param {KeyboardEvent} ev */
function onKey(ev) {
  if ($('view-detail').hidden || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  if (ev.target instanceof Element && ev.target.closest('input, select, textarea')) return;
  if (KEYS[ev.key]) {
    ev.preventDefault();
    /** @type {HTMLButtonElement} */ (document.querySelector('.decision-buttons button[data-status="' + KEYS[ev.key] + '"]')).click();
  } else if (ev.key === 'n') {
    ev.preventDefault();
    nextPending();
  } else if (ev.key === 'u') {
    ev.preventDefault();
    undoLast();
  }
}

// showView(name) switches the page to another view.
/** @param {(view: string) => void} showView */
export function start(showView) {
  show = showView;
  $('back-to-queue').addEventListener('click', () => show('findings'));
  $buttons('.decision-buttons button').forEach((b) => b.addEventListener('click', decide));
  $('undo-last').addEventListener('click', undoLast);
  $('exclude-vendor').addEventListener('click', (ev) => {
    if (shown) suppress(ev, { kind: 'vendor', vendor: text(shown.vendor) });
  });
  document.addEventListener('keydown', onKey);
}
