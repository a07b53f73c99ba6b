// Findings queue: one page of the latest run's findings, filtered, searched and sorted by the
// server; j / k move between rows and Enter opens the one in focus. Findings picked with the
// check boxes (shift-click for a range, or every one matching the view) get one decision at once.
import { companyLoad, postJSON, request } from './api.js';
import { $, $button, $input, $select, busy, clear, el, enc, fill, list, moneyText, setText, showBanner, text } from './dom.js';
import { KIND_LABELS, label, pill } from './labels.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';

export const PAGE = 200;

/** @type {(id: number) => void} */
let open = () => {};
let offset = 0;
let shown = { items: [], total: 0 };
let lastOpened = null;
const picked = new Set();   // ids of the findings picked, across pages
let anchor = -1;            // the row last clicked, where a shift-click range starts
let lastBatch = null;       // the bulk decision that "Undo" takes back

// Why a page is empty, from the filters that made it so.
/** @type {Record<string, string>} */
const EMPTY_STATUS = {
  pending: 'No pending findings — every finding has a decision',
  confirmed: 'No confirmed findings yet',
  valid: 'No findings marked valid yet',
  vendor_contact: 'No findings waiting on vendor contact'
};

/** @type {Record<string, string>} */
const EMPTY_KIND = { payments: 'payment', invoices: 'invoice', vendors: 'vendor master' };

/** @param {Record<string, unknown>} d */
function emptyText(d) {
  if (d.runId === null) return 'No audit run yet. Import invoices and payments, then run the audit.';
  const q = $input('filter-search').value.trim();
  if (q) return 'No findings match “' + q + '”';
  const status = $select('filter-status').value;
  if (status) return emptyStatusText(status);
  const kind = $select('filter-kind').value;
  if (kind) return 'No ' + EMPTY_KIND[kind] + ' findings in the last audit';
  return 'The last audit found no likely duplicates';
}

function emptyStatusText(status) {
  return Object.prototype.hasOwnProperty.call(EMPTY_STATUS, status) ? EMPTY_STATUS[status] : 'No findings with this status';
}

// The query of the current view, without paging: kind, status, search and sort.
export function viewQuery() {
  return '&kind=' + enc($select('filter-kind').value) + '&status=' + enc($select('filter-status').value) +
    '&q=' + enc($input('filter-search').value.trim()) + '&sort=' + enc($select('filter-sort').value);
}

function rangeText(items, total) {
  if (!total || !items.length) return '';
  return 'showing ' + (offset + 1).toLocaleString('en-US') + '–' + (offset + items.length).toLocaleString('en-US') +
    ' of ' + total.toLocaleString('en-US');
}

export function render(d) {
  const items = list(d.items);
  const total = Number(d.total) || 0;
  // A page past the end (after decisions or a narrower filter) falls back to the last one.
  if (!items.length && offset > 0 && total > 0) {
    offset = Math.floor((total - 1) / PAGE) * PAGE;
    load();
    return;
  }
  shown = { items, total };
  setText('findings-count', text(d.total) + ' findings');
  setText('findings-range', rangeText(items, total));
  $button('page-prev').disabled = offset === 0;
  $button('page-next').disabled = offset + items.length >= total;
  const empty = $('findings-empty');
  empty.hidden = items.length > 0;
  empty.textContent = items.length ? '' : emptyText(d);
  fill('findings-body', items, (it) => {
    const box = el('input', { type: 'checkbox', className: 'pick', 'aria-label': 'Select ' + text(it.vendor) });
    box.checked = picked.has(it.id);
    box.addEventListener('click', (ev) => { ev.stopPropagation(); pick(ev, it.id); });
    const row = el('tr', { className: 'clickable', dataset: { id: text(it.id) } },
      el('td', { className: 'pick-cell' }, box),
      el('td', null, el('button', { type: 'button', className: 'row-link' }, it.vendor)),
      el('td', null, it.kind === 'vendors' ? it.evidence : it.invoiceNos),
      el('td', null, label(KIND_LABELS, it.kind)),
      el('td', { className: 'num' }, it.members),
      el('td', { className: 'num' }, it.maxScore),
      el('td', { className: 'num' }, el('strong', null, moneyText(it.risk))),
      el('td', null, pill(it.status)));
    row.addEventListener('click', (ev) => {
      if (/** @type {Element} */ (ev.target).closest('.pick-cell')) return;
      lastOpened = it.id;
      open(it.id);
    });
    row.querySelector('.row-link').addEventListener('focus', () => mark(row));
    return row;
  });
  anchor = -1;
  showPicked();
  // Back from a finding, the keys carry on from the row that was opened.
  const again = rows().find((r) => r.dataset.id === text(lastOpened));
  if (again && !$('view-findings').hidden) rowLink(again).focus();
}

export function blank() {
  shown = { items: [], total: 0 };
  $('bulk-bar').hidden = true;
  setText('findings-count', '');
  setText('findings-range', '');
  $('findings-empty').hidden = true;
  $button('page-prev').disabled = true;
  $button('page-next').disabled = true;
  clear($('findings-body'));
}

export const load = companyLoad({ name: 'findings', render, blank },
  (company) => '/api/findings?company=' + company + viewQuery() + '&limit=' + PAGE + '&offset=' + offset);

// A new filter, search or sort starts again at the first page, with nothing picked.
function reload() {
  offset = 0;
  lastOpened = null;
  picked.clear();
  return load();
}

// A click on a box picks or drops its finding; with shift, every row from the last click too.
/** @param {MouseEvent} ev @param {number} id */
function pick(ev, id) {
  const all = rows();
  const at = all.findIndex((r) => r.dataset.id === text(id));
  const on = /** @type {HTMLInputElement} */ (ev.target).checked;
  const from = ev.shiftKey && anchor >= 0 ? Math.min(anchor, at) : at;
  const to = ev.shiftKey && anchor >= 0 ? Math.max(anchor, at) : at;
  for (let i = from; i <= to; i++) {
    const rid = shown.items[i].id;
    if (on) picked.add(rid); else picked.delete(rid);
    rowBox(all[i]).checked = on;
  }
  anchor = at;
  showPicked();
}

function showPicked() {
  const n = picked.size;
  $('bulk-bar').hidden = n === 0;
  setText('bulk-count', n + ' selected');
  const all = $('select-all');
  all.textContent = 'Select all ' + shown.total.toLocaleString('en-US') + ' matching the filter';
  all.hidden = n >= shown.total;
  const page = $input('select-page');
  const on = shown.items.filter((it) => picked.has(it.id)).length;
  page.checked = on > 0 && on === shown.items.length;
  page.indeterminate = on > 0 && on < shown.items.length;
}

/** @param {Event} ev */
function pickPage(ev) {
  const on = /** @type {HTMLInputElement} */ (ev.target).checked;
  shown.items.forEach((it) => { if (on) picked.add(it.id); else picked.delete(it.id); });
  rows().forEach((r) => { rowBox(r).checked = on; });
  showPicked();
}

function pickAll() {
  if (!state.company) return Promise.resolve();
  return request('/api/findings?company=' + enc(state.company) + viewQuery() + '&limit=1&ids=all').then((d) => {
    list(d.ids).forEach((id) => picked.add(id));
    load();
  }, (e) => showBanner($('bulk-msg'), true, e.message));
}

function dropAll() {
  picked.clear();
  load();
}

function afterBulk(message, batch) {
  lastBatch = batch;
  const msg = $('bulk-msg');
  const parts = [message];
  if (batch) {
    const undo = el('button', { type: 'button', className: 'btn btn-small', id: 'bulk-undo' }, 'Undo');
    undo.addEventListener('click', undoBatch);
    parts.push(' ', undo);
  }
  showBanner(msg, false, parts);
  return Promise.all([load(), dashboard.load()]);
}

function applyBulk() {
  const ids = Array.from(picked);
  if (!ids.length) return Promise.resolve();
  return busy([$button('bulk-apply')], () => postJSON('/api/dispositions', {
    company: state.company, ids, status: $select('bulk-status').value, note: $input('bulk-note').value
  }).then((d) => {
    picked.clear();
    $input('bulk-note').value = '';
    return afterBulk('Decision applied to ' + text(d.count) + ' findings.', d.batch);
  }, (e) => showBanner($('bulk-msg'), true, e.message)));
}

/** @param {MouseEvent} ev */
function undoBatch(ev) {
  if (!lastBatch) return Promise.resolve();
  return busy([/** @type {HTMLButtonElement} */ (ev.currentTarget)], () => postJSON('/api/undo', { company: state.company, batch: lastBatch }).then((d) => {
    const skipped = Number(d.skipped) ? ' (' + text(d.skipped) + ' decided again since, left as they are)' : '';
    return afterBulk('Undone: ' + text(d.count) + ' findings back to their previous decision' + skipped + '.', null);
  }, (e) => showBanner($('bulk-msg'), true, e.message)));
}

// The queue as it is filtered, searched and sorted, one row per member record.
function exportView(format) {
  if (!state.company) return;
  window.location.href = '/api/export?company=' + enc(state.company) + viewQuery() + '&format=' + format;
}

function turn(step) {
  const next = offset + step * PAGE;
  if (next < 0 || (step > 0 && next >= shown.total)) return;
  offset = next;
  lastOpened = null;
  load().then(() => { if (rows().length) rowLink(rows()[0]).focus(); });
}

/** @returns {HTMLTableRowElement[]} */
function rows() { return Array.from(/** @type {HTMLCollectionOf<HTMLTableRowElement>} */ ($('findings-body').children)); }

// The parts of a row that render() makes.
/** @param {HTMLTableRowElement} row @returns {HTMLButtonElement} */
function rowLink(row) { return row.querySelector('.row-link'); }
/** @param {HTMLTableRowElement} row @returns {HTMLInputElement} */
function rowBox(row) { return row.querySelector('.pick'); }

/** @param {HTMLTableRowElement} row */
function mark(row) {
  rows().forEach((r) => r.classList.toggle('current', r === row));
}

// j / k move the focus down and up the page; Enter on a focused row opens it (a button's own key).
/** @param {KeyboardEvent} ev */
function onKey(ev) {
  if ($('view-findings').hidden || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  if (ev.target instanceof Element && ev.target.closest('input:not([type=checkbox]), select, textarea')) return;
  if (ev.key !== 'j' && ev.key !== 'k') return;
  const all = rows();
  if (!all.length) return;
  ev.preventDefault();
  const at = all.findIndex((r) => r.contains(document.activeElement));
  const to = at < 0 ? 0 : Math.max(0, Math.min(all.length - 1, at + (ev.key === 'j' ? 1 : -1)));
  const button = rowLink(all[to]);
  button.focus();
  button.scrollIntoView({ block: 'nearest' });
}

// openFinding(id) is called with the id of a clicked row.
/** @param {(id: number) => void} openFinding */
export function start(openFinding) {
  open = openFinding;
  $('filter-kind').addEventListener('change', reload);
  $('filter-status').addEventListener('change', reload);
  $('filter-sort').addEventListener('change', reload);
  let typing = null;
  $('filter-search').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(reload, 250);
  });
  $('select-page').addEventListener('change', pickPage);
  $('select-all').addEventListener('click', pickAll);
  $('select-none').addEventListener('click', dropAll);
  $('bulk-apply').addEventListener('click', applyBulk);
  $('export-csv').addEventListener('click', () => exportView('csv'));
  $('export-xlsx').addEventListener('click', () => exportView('xlsx'));
  $('page-prev').addEventListener('click', () => turn(-1));
  $('page-next').addEventListener('click', () => turn(1));
  document.addEventListener('keydown', onKey);
}
