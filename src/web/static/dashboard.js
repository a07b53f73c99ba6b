// Dashboard: the summary cards, the review-status bars, the audit button, the report buttons and
// the evidence pack.
import { companyLoad, postJSON } from './api.js';
import { $, busy, clear, el, enc, list, localTime, setFigure, setFigures, setText, showBanner, text } from './dom.js';
import { pill } from './labels.js';
import { state } from './state.js';

const CARDS = ['stat-invoices', 'stat-payments', 'stat-risk-pending', 'stat-risk-confirmed'];

export function render(d) {
  setFigure('stat-invoices', d.invoices);
  setFigure('stat-payments', d.payments);
  setFigure('stat-risk-pending', d.riskPending);
  setFigure('stat-risk-confirmed', d.riskConfirmed);

  const statuses = list(d.statuses);
  const total = statuses.reduce((s, x) => s + (Number(x.count) || 0), 0);
  const bars = $('status-bars');
  clear(bars);
  statuses.forEach((s) => {
    const pct = total > 0 ? Math.round((Number(s.count) || 0) * 100 / total) : 0;
    const fill = el('div', { className: 'bar-fill bar-' + text(s.status) });
    fill.style.width = pct + '%';
    bars.appendChild(el('div', { className: 'status-row' },
      pill(s.status),
      el('div', { className: 'bar', role: 'presentation' }, fill),
      el('span', { className: 'status-text' }, text(s.count) + ' findings · ' + text(s.risk))));
  });

  const r = d.lastRun;
  setText('last-run', r
    ? 'Last audit: ' + localTime(r.RanAt) + ' — ' + text(r.PayGroups) + ' payment groups, ' + text(r.InvGroups) +
      ' invoice groups, ' + text(r.Orphans) + ' payments with no register entry.'
    : 'No audit run yet. Import invoices and payments, then run the audit.');
  // A pack proves one run: there is none to prove before the first audit.
  $('download-pack').disabled = !r;
}

export function blank() {
  setFigures('—', ...CARDS);
  clear($('status-bars'));
  setText('last-run', '');
  $('download-pack').disabled = true;
}

export const load = companyLoad({ name: 'dashboard', render, blank },
  (company) => '/api/summary?company=' + company);

// An audit result belongs to the company it was run for.
export function hideAuditResult() { $('audit-banner').hidden = true; }

function runAudit() {
  const b = $('audit-banner');
  return busy([$('run-audit')], () => {
    showBanner(b, false, 'Running audit…');
    return postJSON('/api/audit', { company: state.company }).then((r) => {
      showBanner(b, false, 'Audit complete: ' + text(r.PayGroups) + ' payment finding groups (' + text(r.PayPairs) +
        ' flagged pairs), ' + text(r.InvGroups) + ' invoice groups, ' + text(r.Orphans) + ' orphan payments.');
      return load();
    }, (e) => {
      showBanner(b, true, 'Audit failed: ' + e.message);
    });
  });
}

function downloadReport(ev) {
  const b = ev.currentTarget;
  if (!state.company) return;
  window.location.href = '/api/report?company=' + enc(state.company) + '&type=' + enc(b.dataset.type) +
    '&format=' + enc(b.dataset.format);
}

function downloadPack() {
  if (!state.company) return;
  window.location.href = '/api/pack?company=' + enc(state.company);
}

export function start() {
  $('download-pack').addEventListener('click', downloadPack);
  $('run-audit').addEventListener('click', runAudit);
  document.querySelectorAll('.report-buttons button').forEach((b) => b.addEventListener('click', downloadReport));
}
