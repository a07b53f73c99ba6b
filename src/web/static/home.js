// Portfolio home: every client company on one page with what needs attention, sortable by each
// column; a row opens that company's dashboard.
import { load as loadView } from './api.js';
import { $, centsFmt, clear, el, fill, list, setText, text } from './dom.js';
import { explain } from './glossary.js';

// A stored UTC time stamp (2024-03-31T14:05:09Z) in the reader's own time zone: 2024-03-31 16:05.
function localTime(stamp) {
  const d = new Date(text(stamp));
  if (!stamp || Number.isNaN(d.getTime())) return text(stamp);
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
    two(d.getHours()) + ':' + two(d.getMinutes());
}

/** @type {Record<string, string>} */
const KINDS = {
  invoices: 'invoices', payments: 'payments', bank: 'bank lines', gl: 'GL lines',
  receipts: 'receipts', ar_invoices: 'AR invoices'
};

const count = (n) => (Number(n) || 0).toLocaleString('en-US');
// The local date over its time of day, so the time columns stay narrow.
const when = (stamp) => {
  const [day, time] = localTime(stamp).split(' ');
  return time ? [day, ' ', el('span', { className: 'time muted' }, time)] : day;
};
const never = () => el('span', { className: 'muted' }, 'Never');

// Each column: its heading, the glossary term explaining it, the cell, and the value it sorts by.
// Numeric columns sort largest first on the first click.
const COLUMNS = [
  { key: 'name', label: 'Company', cell: null, sort: (c) => text(c.name) },
  { key: 'lastAudit', label: 'Last audit', cell: (c) => (c.lastAudit ? when(c.lastAudit) : never()),
    sort: (c) => text(c.lastAudit) },
  { key: 'awaitingReview', label: 'Awaiting review', term: 'awaiting-review', num: true,
    cell: (c) => count(c.awaitingReview), sort: (c) => Number(c.awaitingReview) || 0 },
  { key: 'atRisk', label: 'At risk', term: 'at-risk', num: true,
    cell: (c) => centsFmt(c.atRiskCents), sort: (c) => Number(c.atRiskCents) || 0 },
  { key: 'confirmedAtRisk', label: 'Confirmed at risk', term: 'confirmed-at-risk', num: true,
    cell: (c) => centsFmt(c.confirmedAtRiskCents), sort: (c) => Number(c.confirmedAtRiskCents) || 0 },
  { key: 'glDifference', label: 'GL difference', term: 'gl-difference', num: true,
    cell: (c) => centsFmt(c.glDifferenceCents), sort: (c) => Math.abs(Number(c.glDifferenceCents) || 0) },
  { key: 'bankUnmatched', label: 'Unmatched bank lines', term: 'unmatched-bank', num: true,
    cell: (c) => count(c.bankUnmatched), sort: (c) => Number(c.bankUnmatched) || 0 },
  { key: 'unappliedReceipts', label: 'Unapplied receipts', term: 'unapplied-receipt', num: true,
    cell: (c) => count(c.unappliedReceipts), sort: (c) => Number(c.unappliedReceipts) || 0 },
  { key: 'lastImport', label: 'Last import',
    cell: (c) => (c.lastImport
      ? [when(c.lastImport.at), el('div', { className: 'muted small' },
        KINDS[c.lastImport.kind] || text(c.lastImport.kind))]
      : never()),
    sort: (c) => text(c.lastImport && c.lastImport.at) }
];

let companies = [];
let sortBy = { key: 'name', dir: 1 };
/** @type {(name: string) => void} */
let open = () => {};

function sorted() {
  const col = COLUMNS.find((c) => c.key === sortBy.key);
  const order = (a, b) => {
    const x = col.sort(a), y = col.sort(b);
    const by = typeof x === 'number' && typeof y === 'number' ? x - y : x < y ? -1 : x > y ? 1 : 0;
    // Ties keep the company names' order.
    return by * sortBy.dir || (text(a.name) < text(b.name) ? -1 : 1);
  };
  return companies.slice().sort(order);
}

function drawHead() {
  const row = $('home-head');
  clear(row);
  COLUMNS.forEach((col) => {
    const on = col.key === sortBy.key;
    const button = el('button', { type: 'button', className: 'sort-btn' }, col.label,
      el('span', { className: 'sort-mark', 'aria-hidden': 'true' }, on ? (sortBy.dir > 0 ? ' ▲' : ' ▼') : ''));
    if (col.term) explain(button, col.term);
    button.addEventListener('click', () => {
      sortBy = on ? { key: col.key, dir: -sortBy.dir } : { key: col.key, dir: col.num ? -1 : 1 };
      draw();
    });
    const th = el('th', { scope: 'col', className: col.num ? 'num' : '' }, button);
    th.setAttribute('aria-sort', on ? (sortBy.dir > 0 ? 'ascending' : 'descending') : 'none');
    row.appendChild(th);
  });
}

function draw() {
  drawHead();
  fill('home-body', sorted(), (c) => {
    const row = el('tr', { className: 'clickable' }, COLUMNS.map((col) => (col.cell
      ? el('td', { className: col.num ? 'num' : 'nowrap' }, col.cell(c))
      : el('td', null, el('button', { type: 'button', className: 'row-link' }, c.name)))));
    row.addEventListener('click', () => open(text(c.name)));
    return row;
  });
}

export function render(d) {
  companies = list(d.companies);
  $('home-list').hidden = companies.length === 0;
  setText('home-count', companies.length === 1 ? '1 company' : companies.length + ' companies');
  draw();
}

export function blank() {
  companies = [];
  setText('home-count', '');
  clear($('home-body'));
}

export function load() {
  return loadView({ name: 'home', render, blank }, '/api/portfolio');
}

// openCompany(name) is called with the company of a clicked row.
/** @param {(name: string) => void} openCompany */
export function start(openCompany) {
  open = openCompany;
  drawHead();
}
