// Quarvel workbench: builds every view from the JSON API of the local server.
// Text from the server only ever enters the page through text nodes.
'use strict';

(function () {

// ---- vocabulary -----------------------------------------------------------

var RULE_TEXTS = {
  INV_EXACT: 'Same invoice number (after normalisation)',
  INV_EDIT1: 'Invoice numbers differ by a single character — a likely typo',
  INV_EDIT2: 'Invoice numbers differ by two characters',
  AMT_EXACT: 'Amounts are identical',
  AMT_TAX_RELATION: 'Amounts differ by exactly a tax rate — one is gross, the other net of tax',
  DATE_SAME_DAY: 'Same date',
  DATE_WITHIN_WEEK: 'Dates fall within the same week',
  DATE_WITHIN_45D: 'Dates fall within 45 days',
  VENDOR_NAME_VARIANT: 'Vendor name is written differently (e.g. Ltd vs Limited)',
  GROUP_OVERPAID_VS_REGISTER: 'Total paid against this invoice exceeds the invoiced amount',
  RECURRING_GUARD: 'Looks like a recurring billing series (score reduced)'
};

var STATUS_LABELS = {
  pending: 'Pending',
  confirmed: 'Confirmed duplicate',
  valid: 'Valid',
  vendor_contact: 'Vendor contact'
};

var CATEGORY_LABELS = {
  payment_without_invoice: 'Payment without invoice',
  unpaid_invoice_aged: 'Unpaid invoice (aged)',
  bank_line_unmatched: 'Bank line unmatched',
  payment_not_on_bank: 'Payment not on bank statement'
};

// Display order of the mapping rows and the key each one sets.
var MAPPING_ROLES = [
  ['Vendor *', 'vendor'],
  ['Invoice number *', 'invoice_no'],
  ['Date *', 'date'],
  ['Amount *', 'amount'],
  ['Record ID', 'id'],
  ['Method / type', 'method']
];

// ---- page state ------------------------------------------------------------

var state = {
  company: '',
  findingId: null,
  previewToken: '',
  previewHeaders: []
};

// ---- small helpers ---------------------------------------------------------

function $(id) { return document.getElementById(id); }

// An absent value shows as empty text.
function text(v) { return v === null || v === undefined ? '' : String(v); }

// el('td', {className: 'num'}, 'a', someNode, ...): strings become text nodes.
function el(tag, props) {
  var node = document.createElement(tag);
  if (props) {
    Object.keys(props).forEach(function (k) {
      if (k === 'className') node.className = props[k];
      else if (k === 'dataset') Object.assign(node.dataset, props[k]);
      else node.setAttribute(k, props[k]);
    });
  }
  for (var i = 2; i < arguments.length; i++) append(node, arguments[i]);
  return node;
}

function append(node, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) { child.forEach(function (c) { append(node, c); }); return; }
  node.appendChild(child instanceof Node ? child : document.createTextNode(text(child)));
}

function setText(id, v) { $(id).textContent = text(v); }

function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

function enc(v) { return encodeURIComponent(text(v)); }

function list(v) { return Array.isArray(v) ? v : []; }

function pill(status) {
  var label = Object.prototype.hasOwnProperty.call(STATUS_LABELS, status) ? STATUS_LABELS[status] : text(status);
  return el('span', { className: 'pill pill-' + text(status) }, label);
}

function showBanner(node, isError, content) {
  clear(node);
  append(node, content);
  node.classList.toggle('error', !!isError);
  node.hidden = false;
}

function banner(isError, content) {
  var node = el('div', { className: 'banner', role: isError ? 'alert' : 'status' });
  showBanner(node, isError, content);
  return node;
}

// Cents as money text in the server's form: 123456 → $1,234.56, -5000 → $-50.00.
function centsFmt(cents) {
  var n = Number(cents) || 0;
  return '$' + (n / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// ---- request routine -------------------------------------------------------

function request(path, options) {
  return fetch(path, options).then(function (res) {
    return res.text().then(function (raw) {
      var body;
      try { body = JSON.parse(raw); } catch (e) { body = {}; }
      if (body === null || typeof body !== 'object') body = {};
      if (!res.ok) throw new Error(body.error ? text(body.error) : 'HTTP ' + res.status);
      return body;
    });
  });
}

function postJSON(path, value) {
  return request(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(value)
  });
}

// Keeps a control disabled while its request is in flight, so a double click sends once.
function busy(controls, work) {
  controls = [].concat(controls);
  if (controls.some(function (c) { return c.disabled; })) return Promise.resolve();
  controls.forEach(function (c) { c.disabled = true; });
  var done = function () { controls.forEach(function (c) { c.disabled = false; }); };
  return work().then(done, function (e) { done(); throw e; });
}

// Answers that arrive after a newer request of the same kind was sent are dropped.
var latest = {};
function fresh(name) {
  var ticket = (latest[name] || 0) + 1;
  latest[name] = ticket;
  return function () { return latest[name] === ticket; };
}

function quiet(e) { if (window.console) console.error(e); }

// ---- views -----------------------------------------------------------------

var VIEWS = ['dashboard', 'import', 'findings', 'detail', 'recon', 'cashapp'];
var currentView = 'dashboard';

function showView(name) {
  currentView = name;
  document.querySelectorAll('.nav-btn').forEach(function (b) {
    var on = b.dataset.view === name;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  });
  VIEWS.forEach(function (v) { $('view-' + v).hidden = v !== name; });
  if (name === 'dashboard') loadDashboard();
  else if (name === 'findings') loadFindings();
  else if (name === 'recon') loadRecon();
  else if (name === 'cashapp') loadCash();
}

// ---- companies -------------------------------------------------------------

function loadCompanies(select) {
  return request('/api/companies').then(function (d) {
    var names = list(d.companies);
    var sel = $('company-select');
    var keep = select !== undefined ? select : state.company;
    clear(sel);
    names.forEach(function (n) { sel.appendChild(el('option', { value: text(n) }, n)); });
    if (names.indexOf(keep) >= 0) sel.value = keep;
    setCompany(names.length ? sel.value : '');
    loadDashboard();
  });
}

function addCompany(ev) {
  ev.preventDefault();
  var field = $('new-company');
  var name = field.value.trim();
  if (!name) return;
  busy([$('add-company')], function () {
    return postJSON('/api/companies', { name: name }).then(function () {
      field.value = '';
      return loadCompanies(name);
    });
  }).catch(quiet);
}

// An audit result banner belongs to the company it was run for.
function setCompany(name) {
  if (name !== state.company) $('audit-banner').hidden = true;
  state.company = name;
}

function companyChanged() {
  setCompany($('company-select').value);
  loadDashboard();
  if (currentView === 'findings') loadFindings();
}

// ---- dashboard -------------------------------------------------------------

function loadDashboard() {
  if (!state.company) return Promise.resolve();
  var ok = fresh('dashboard');
  return request('/api/summary?company=' + enc(state.company)).then(function (d) {
    if (!ok()) return;
    setText('stat-invoices', d.invoices);
    setText('stat-payments', d.payments);
    setText('stat-risk-pending', d.riskPending);
    setText('stat-risk-confirmed', d.riskConfirmed);

    var statuses = list(d.statuses);
    var total = statuses.reduce(function (s, x) { return s + (Number(x.count) || 0); }, 0);
    var bars = $('status-bars');
    clear(bars);
    statuses.forEach(function (s) {
      var pct = total > 0 ? Math.round((Number(s.count) || 0) * 100 / total) : 0;
      var fill = el('div', { className: 'bar-fill bar-' + text(s.status) });
      fill.style.width = pct + '%';
      bars.appendChild(el('div', { className: 'status-row' },
        pill(s.status),
        el('div', { className: 'bar', role: 'presentation' }, fill),
        el('span', { className: 'status-text' }, text(s.count) + ' findings · ' + text(s.risk))));
    });

    var r = d.lastRun;
    setText('last-run', r
      ? 'Last audit: ' + text(r.RanAt) + ' — ' + text(r.PayGroups) + ' payment groups, ' + text(r.InvGroups) +
        ' invoice groups, ' + text(r.Orphans) + ' payments with no register entry.'
      : 'No audit run yet. Import invoices and payments, then run the audit.');
  }).catch(quiet);
}

function runAudit() {
  var b = $('audit-banner');
  busy([$('run-audit')], function () {
    showBanner(b, false, 'Running audit…');
    return postJSON('/api/audit', { company: state.company }).then(function (r) {
      showBanner(b, false, 'Audit complete: ' + text(r.PayGroups) + ' payment finding groups (' + text(r.PayPairs) +
        ' flagged pairs), ' + text(r.InvGroups) + ' invoice groups, ' + text(r.Orphans) + ' orphan payments.');
      return loadDashboard();
    }, function (e) {
      showBanner(b, true, 'Audit failed: ' + e.message);
    });
  }).catch(quiet);
}

function downloadReport(ev) {
  var b = ev.currentTarget;
  if (!state.company) return;
  window.location.href = '/api/report?company=' + enc(state.company) + '&type=' + enc(b.dataset.type) +
    '&format=' + enc(b.dataset.format);
}

// ---- findings queue --------------------------------------------------------

function loadFindings() {
  if (!state.company) return Promise.resolve();
  var ok = fresh('findings');
  var q = '/api/findings?company=' + enc(state.company) + '&kind=' + enc($('filter-kind').value) +
    '&status=' + enc($('filter-status').value) + '&limit=200';
  return request(q).then(function (d) {
    if (!ok()) return;
    setText('findings-count', text(d.total) + ' findings');
    var body = $('findings-body');
    clear(body);
    list(d.items).forEach(function (it) {
      var open = el('button', { type: 'button', className: 'row-link' }, it.vendor);
      var row = el('tr', { className: 'clickable' },
        el('td', null, open),
        el('td', null, it.invoiceNos),
        el('td', null, it.kind === 'payments' ? 'Payment' : 'Invoice'),
        el('td', { className: 'num' }, it.members),
        el('td', { className: 'num' }, it.maxScore),
        el('td', { className: 'num' }, el('strong', null, it.risk)),
        el('td', null, pill(it.status)));
      row.addEventListener('click', function () { openFinding(it.id, true); });
      body.appendChild(row);
    });
  }).catch(quiet);
}

// ---- finding detail --------------------------------------------------------

function field(label, value) {
  return el('div', { className: 'ev-field' }, el('span', { className: 'ev-label' }, label), el('span', null, value));
}

function openFinding(id, fromQueue) {
  state.findingId = id;
  var ok = fresh('finding');
  return request('/api/finding?id=' + enc(id) + '&company=' + enc(state.company)).then(function (f) {
    if (!ok()) return;
    setText('detail-title', (f.kind === 'payments' ? 'Payment finding' : 'Invoice finding') + ' — ' + text(f.vendor));
    var p = $('detail-pill');
    p.className = 'pill pill-' + text(f.status);
    p.textContent = Object.prototype.hasOwnProperty.call(STATUS_LABELS, f.status) ? STATUS_LABELS[f.status] : text(f.status);

    var members = list(f.members);
    setText('detail-risk', f.risk);
    setText('detail-score', text(f.maxScore) + ' / 100');
    setText('detail-count', members.length);

    var ev = $('evidence');
    clear(ev);
    members.forEach(function (m) {
      ev.appendChild(el('div', { className: 'ev-card' },
        el('div', { className: 'ev-id' }, text(m.id) + (m.method ? ' · ' + text(m.method) : '')),
        el('div', { className: 'ev-amount' }, m.amount),
        field('Vendor', m.vendor),
        field('Invoice no.', m.invoiceNo),
        field('Date', m.date)));
    });

    var why = $('why');
    clear(why);
    var pairs = list(f.pairs);
    if (!pairs.length) why.appendChild(el('p', { className: 'muted' }, 'Grouped by the register overpayment check.'));
    pairs.forEach(function (pr) {
      var rules = list(pr.rules).map(function (c) {
        return Object.prototype.hasOwnProperty.call(RULE_TEXTS, c) ? RULE_TEXTS[c] : text(c);
      });
      why.appendChild(el('div', { className: 'pair' },
        el('div', { className: 'pair-line' }, text(pr.a) + ' ↔ ' + text(pr.b) + ' · match score ' + text(pr.score)),
        el('div', { className: 'pair-rules' }, rules.join(' · '))));
    });

    $('note').value = text(f.note);
    var hist = $('history');
    clear(hist);
    var rows = list(f.history);
    if (!rows.length) hist.appendChild(el('li', { className: 'muted' }, 'No decisions yet.'));
    rows.forEach(function (h) {
      hist.appendChild(el('li', null,
        el('div', null, pill(h.Status), ' ', el('span', { className: 'hist-note' }, h.Note)),
        el('div', { className: 'hist-at muted' }, h.At)));
    });

    if (fromQueue) {
      $('decision-msg').hidden = true;
      showView('detail');
      $('detail-title').focus();
    }
  }).catch(quiet);
}

function decide(ev) {
  var status = ev.currentTarget.dataset.status;
  if (state.findingId === null) return;
  var msg = $('decision-msg');
  var buttons = Array.prototype.slice.call(document.querySelectorAll('.decision-buttons button'));
  busy(buttons, function () {
    return postJSON('/api/disposition', {
      company: state.company,
      id: Number(state.findingId),
      status: status,
      note: $('note').value
    }).then(function () {
      showBanner(msg, false, 'Decision saved to the audit trail.');
      return Promise.all([openFinding(state.findingId, false), loadDashboard()]);
    }, function (e) {
      showBanner(msg, true, e.message);
    });
  }).catch(quiet);
}

// ---- import wizard ---------------------------------------------------------

function previewImport() {
  var area = $('preview-area');
  var input = $('imp-file');
  var file = input.files && input.files[0];
  if (!file) {
    clear(area);
    area.appendChild(banner(true, 'Choose a file first.'));
    return;
  }
  var form = new FormData();
  form.append('file', file, file.name);
  form.append('company', state.company);
  form.append('kind', $('imp-kind').value);
  form.append('preset', $('imp-preset').value);

  busy([$('imp-preview')], function () {
    clear(area);
    clear($('import-result'));
    area.appendChild(el('p', { className: 'muted' }, 'Reading file…'));
    return request('/api/import/preview', { method: 'POST', body: form }).then(function (d) {
      state.previewToken = text(d.token);
      state.previewHeaders = list(d.headers).map(text);
      renderPreview(d);
    }, function (e) {
      clear(area);
      area.appendChild(banner(true, e.message));
    });
  }).catch(quiet);
}

function renderPreview(d) {
  var area = $('preview-area');
  clear(area);
  var headers = state.previewHeaders;
  var mapping = d.mapping || {};

  if (d.ok === false) {
    area.appendChild(banner(true, ['Could not map these columns automatically: ',
      el('strong', null, list(d.missing).map(text).join(', ')),
      '. Assign them with the dropdowns below, then confirm.']));
  }
  area.appendChild(el('p', { className: 'preview-line' }, text(d.source) + ' · ' + text(d.rows) + ' data rows'));

  area.appendChild(el('h3', null, 'Column mapping'));
  var grid = el('div', { className: 'mapping-grid' });
  MAPPING_ROLES.forEach(function (role) {
    var id = 'map-' + role[1];
    var sel = el('select', { id: id, className: 'map-select', dataset: { role: role[1] } },
      el('option', { value: '-1' }, '— not mapped —'));
    headers.forEach(function (h, i) { sel.appendChild(el('option', { value: String(i) }, (i + 1) + '. ' + h)); });
    var want = Number(mapping[role[1]]);
    sel.value = Number.isInteger(want) && want >= 0 && want < headers.length ? String(want) : '-1';
    grid.appendChild(el('div', { className: 'field' }, el('label', { for: id }, role[0]), sel));
  });
  area.appendChild(grid);

  area.appendChild(el('h3', null, 'First rows'));
  var head = el('tr', null, headers.map(function (h) { return el('th', { scope: 'col' }, h); }));
  var body = el('tbody', null, list(d.sample).map(function (r) {
    return el('tr', null, list(r).map(function (c) { return el('td', null, c); }));
  }));
  area.appendChild(el('div', { className: 'table-wrap' }, el('table', { className: 'table sample-table' }, el('thead', null, head), body)));

  var profile = el('input', { id: 'imp-profile', type: 'text', placeholder: 'Save mapping as profile (optional)',
    'aria-label': 'Save mapping as profile (optional)' });
  var confirm = el('button', { id: 'imp-confirm', type: 'button', className: 'btn primary' }, 'Confirm import');
  confirm.addEventListener('click', confirmImport);
  area.appendChild(el('div', { className: 'confirm-row' }, profile, confirm));
}

function confirmImport() {
  var mapping = {};
  ['id', 'vendor', 'invoice_no', 'date', 'amount', 'method'].forEach(function (k) {
    var sel = $('map-' + k);
    var v = sel ? parseInt(sel.value, 10) : -1;
    mapping[k] = isNaN(v) ? -1 : v;
  });
  var out = $('import-result');
  busy([$('imp-confirm')], function () {
    return postJSON('/api/import/confirm', {
      token: state.previewToken,
      mapping: mapping,
      saveProfile: $('imp-profile').value.trim(),
      amountUnit: $('imp-unit').value
    }).then(function (r) {
      clear(out);
      var rejects = list(r.rejected);
      var parts = ['Import complete: ', el('strong', null, text(r.stored) + ' rows stored'), ', ', String(rejects.length),
        ' rejected, ', text(r.skippedEmpty), ' empty rows skipped'];
      if (Number(r.ambiguousDates)) parts.push(', ' + text(r.ambiguousDates) + ' ambiguous slash-dates read as MM/DD');
      if (r.profileSaved) parts.push(' · profile saved as “' + text(r.profileSaved) + '”');
      parts.push('.');
      out.appendChild(banner(false, parts));
      if (rejects.length) {
        out.appendChild(el('div', { className: 'card rejects' }, el('h2', null, 'Rejected rows'),
          el('ul', { className: 'lines' }, rejects.slice(0, 25).map(function (j) {
            return el('li', null, 'Row ' + text(j.Row) + ': ' + text(j.Field) + ' = “' + text(j.Value) + '” — ' + text(j.Reason));
          }))));
      }
      loadDashboard();
    }, function (e) {
      clear(out);
      out.appendChild(banner(true, e.message));
    });
  }).catch(quiet);
}

// ---- close reconciliation --------------------------------------------------

function loadRecon() {
  if (!state.company) return Promise.resolve();
  var ok = fresh('recon');
  return request('/api/recon?company=' + enc(state.company)).then(function (d) {
    if (!ok()) return;
    setText('recon-subledger', d.subledgerBalance);
    setText('recon-gl', d.glTotal);
    setText('recon-diff', d.glDifference);
    var matched = Number(d.bankMatched) || 0;
    setText('recon-bank', text(d.bankMatched) + ' / ' + (matched + (Number(d.bankUnmatched) || 0)));

    var counts = d.countsByCategory && typeof d.countsByCategory === 'object' ? d.countsByCategory : {};
    var cats = Object.keys(counts).map(function (c) {
      return (Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, c) ? CATEGORY_LABELS[c] : c) + ': ' + text(counts[c]);
    });
    setText('recon-line', 'As of ' + text(d.asOf) + ' · ' + (cats.length ? cats.join(' · ') : 'no exceptions') +
      ' · ' + text(d.glNote));

    var body = $('recon-body');
    clear(body);
    list(d.exceptions).forEach(function (x) {
      var label = Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, x.category) ? CATEGORY_LABELS[x.category] : text(x.category);
      body.appendChild(el('tr', null,
        el('td', null, el('span', { className: 'pill pill-pending' }, label)),
        el('td', null, x.party),
        el('td', { className: 'nowrap' }, x.ref),
        el('td', { className: 'nowrap' }, x.date),
        el('td', { className: 'num' }, centsFmt(x.amountCents)),
        el('td', { className: 'num' }, text(x.ageDays) + 'd'),
        el('td', { className: 'detail-cell' }, x.detail)));
    });
  }).catch(quiet);
}

// ---- cash application ------------------------------------------------------

function loadCash() {
  if (!state.company) return Promise.resolve();
  var ok = fresh('cashapp');
  return request('/api/cashapp?company=' + enc(state.company)).then(function (d) {
    if (!ok()) return;
    setText('cash-received', d.totalReceived);
    setText('cash-applied', d.totalApplied);
    setText('cash-unapplied', d.totalUnapplied);

    var body = $('cash-body');
    clear(body);
    list(d.applications).forEach(function (a) {
      body.appendChild(el('tr', null,
        el('td', null, a.receiptId),
        el('td', null, a.customer),
        el('td', null, list(a.invoiceNos).map(text).join(', ')),
        el('td', { className: 'num' }, centsFmt(a.appliedCents)),
        el('td', null, el('span', { className: 'chip' }, a.rule)),
        el('td', { className: 'detail-cell' }, a.detail)));
    });

    var un = $('cash-unapplied-list');
    clear(un);
    var receipts = list(d.unapplied);
    if (!receipts.length) un.appendChild(el('li', { className: 'muted' }, 'None — every receipt was applied.'));
    receipts.forEach(function (r) {
      un.appendChild(el('li', null, text(r.ID) + ' · ' + text(r.Customer) + ' · ' + text(r.Date) + ' · ',
        el('strong', null, centsFmt(r.AmountCents)), ' · ref “' + (r.Reference ? text(r.Reference) : '—') + '”'));
    });

    var open = $('cash-open-list');
    clear(open);
    var items = list(d.openInvoices);
    if (!items.length) open.appendChild(el('li', { className: 'muted' }, 'No open invoices remain.'));
    items.forEach(function (o) {
      open.appendChild(el('li', null, text(o.invoiceNo) + ' · ' + text(o.customer) + ' · ' + text(o.date) + ' · remaining ',
        el('strong', null, centsFmt(o.remainingCents)), ' of ' + centsFmt(o.originalCents)));
    });
  }).catch(quiet);
}

// ---- wiring ----------------------------------------------------------------

function start() {
  document.querySelectorAll('.nav-btn').forEach(function (b) {
    b.addEventListener('click', function () { showView(b.dataset.view); });
  });
  $('company-select').addEventListener('change', companyChanged);
  $('add-company-form').addEventListener('submit', addCompany);
  $('run-audit').addEventListener('click', runAudit);
  document.querySelectorAll('.report-buttons button').forEach(function (b) {
    b.addEventListener('click', downloadReport);
  });
  $('filter-kind').addEventListener('change', loadFindings);
  $('filter-status').addEventListener('change', loadFindings);
  $('back-to-queue').addEventListener('click', function () { showView('findings'); });
  document.querySelectorAll('.decision-buttons button').forEach(function (b) {
    b.addEventListener('click', decide);
  });
  $('imp-preview').addEventListener('click', previewImport);
  $('recon-refresh').addEventListener('click', loadRecon);
  $('cash-refresh').addEventListener('click', loadCash);

  loadCompanies().catch(quiet);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

})();
