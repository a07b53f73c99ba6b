// Dashboard: the summary cards, the review-status bars, the audit button, the report buttons and
// the evidence pack.
import { companyLoad, postJSON } from './api.js';
import { $, $button, $buttons, allow, busy, clear, el, enc, list, localTime, moneyText, setContent, setFigure, setFigures, setText, showBanner, text } from './dom.js';
import { term } from './glossary.js';
import { pill } from './labels.js';
import { state } from './state.js';

/** @type {(view: string) => void} */
let goTo = () => {};

// What the company needs next, as the dashboard's call to action (go: the label of the button that
// takes it, act: what that does); null when it has all it needs.
function nextStep(d) {
  if (!d) {
    return { title: 'Add your first company', go: 'Add a company', act: () => $('new-company').focus(),
      text: 'Type a client\'s name under “Company / client” and press Add. To look around first, load the ' +
        'demo company from Portfolio.' };
  }
  if (!(Number(d.invoices) || 0) && !(Number(d.payments) || 0)) {
    return { title: 'Import a payments file', go: 'Import data', act: () => goTo('import'),
      text: 'This company has no payments or invoices yet. Import its AP payments export (CSV or XLSX), ' +
        'and its AP register, so payments can be checked against invoices.' };
  }
  if (!d.lastRun) {
    return { title: 'Run the audit', text: 'The records are in. Press Run audit above to find likely duplicate ' +
      'payments and invoices.' };
  }
  return null;
}

// Buttons that cannot work yet are disabled with the reason; d is the summary, absent without a company.
function enableActions(d) {
  const none = !d ? 'Add or choose a company first.' : '';
  // A vendor master alone can be checked.
  const noAP = d && !(Number(d.invoices) || 0) && !(Number(d.payments) || 0) && !(Number(d.vendors) || 0)
    ? 'Import payments or invoices first: there is nothing to audit yet.' : '';
  const noRecords = d && !(Number(d.imports) || 0) ? 'Import this company\'s records first.' : '';
  const noRun = d && !d.lastRun ? 'Run the audit first: the findings report lists the latest audit.' : '';
  allow($button('run-audit'), none || noAP);
  // A pack proves one run: there is none to prove before the first audit.
  allow($button('download-pack'), none || (noRun && 'Run the audit first: a pack holds one audit run.'));
  $buttons('.report-buttons button').forEach((b) => {
    allow(b, none || noRecords || (b.dataset.type === 'findings' ? noRun : ''));
  });
  const step = nextStep(d);
  $('next-step').hidden = !step;
  if (!step) return;
  setText('next-step-title', step.title);
  setText('next-step-text', step.text);
  // The audit has its own button at the top of the view.
  $('next-step-go').hidden = !step.go;
  setText('next-step-go', step.go);
  $('next-step-go').onclick = step.act;
}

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
      el('span', { className: 'status-text' }, text(s.count) + ' findings · ' + moneyText(s.risk))));
  });

  const r = d.lastRun;
  setContent($('last-run'), r
    ? ['Last audit: ' + localTime(r.RanAt) + ' — ' + text(r.PayGroups) + ' payment groups, ' + text(r.InvGroups) +
      ' invoice groups, ' + text(r.Orphans) + ' payments with no ', term('register', 'register'), ' entry.']
    : 'No audit run yet. Import invoices and payments, then run the audit.');
  enableActions(d);
}

export function blank() {
  setFigures('—', ...CARDS);
  clear($('status-bars'));
  setText('last-run', '');
  $button('download-pack').disabled = true;
}

const loadSummary = companyLoad({ name: 'dashboard', render, blank },
  (company) => '/api/summary?company=' + company);

// Without a company there is no summary: the dashboard says how to start.
export function load() {
  if (state.company) return loadSummary();
  blank();
  enableActions(null);
  return Promise.resolve();
}

// An audit result belongs to the company it was run for.
export function hideAuditResult() { $('audit-banner').hidden = true; }

function runAudit() {
  const b = $('audit-banner');
  return busy([$button('run-audit')], () => {
    showBanner(b, false, 'Running audit…');
    return postJSON('/api/audit', { company: state.company }).then((r) => {
      showBanner(b, false, ['Audit complete: ' + text(r.PayGroups) + ' payment finding groups (' + text(r.PayPairs) +
        ' flagged pairs), ' + text(r.InvGroups) + ' invoice groups, ' + text(r.Orphans) + ' ',
        term('orphan payments', 'orphan-payment'), '.']);
      return load();
    }, (e) => {
      showBanner(b, true, 'Audit failed: ' + e.message);
    });
  });
}

/** @param {MouseEvent} ev */
function downloadReport(ev) {
  const b = /** @type {HTMLButtonElement} */ (ev.currentTarget);
  if (!state.company) return;
  window.location.href = '/api/report?company=' + enc(state.company) + '&type=' + enc(b.dataset.type) +
    '&format=' + enc(b.dataset.format);
}

function downloadPack() {
  if (!state.company) return;
  window.location.href = '/api/pack?company=' + enc(state.company);
}

// goToView(name) shows another view.
/** @param {(view: string) => void} goToView */
export function start(goToView) {
  goTo = goToView;
  $('download-pack').addEventListener('click', downloadPack);
  $('run-audit').addEventListener('click', runAudit);
  $buttons('.report-buttons button').forEach((b) => b.addEventListener('click', downloadReport));
}
