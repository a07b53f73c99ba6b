// The workbench's view modules in headless Chromium without a server: the page and its modules
// come straight from src/web/static, save those the build writes (GENERATED, the build's
// src/web/generated), and every API answer is made up by the test.
//
//   node tests/browser/views.test.js GENERATED
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { chromium, CHROMIUM } = require('./chromium.js');

const STATIC = path.resolve(__dirname, '../../src/web/static');
const GENERATED = process.argv[2];
if (!GENERATED || !fs.existsSync(path.join(GENERATED, 'labels.js'))) {
  console.error('usage: node tests/browser/views.test.js GENERATED (the build\'s src/web/generated)');
  process.exit(2);
}
const ORIGIN = 'http://workbench.test';
const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript' };
const MARKUP = '<b>Bold & Co</b>';

// ---- a page whose API answers are set per test ---------------------------------

async function openWorkbench(t, pageOptions = {}) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking'] });
  t.after(() => browser.close());
  // Time stamps are shown in local time: a fixed zone makes them known.
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, timezoneId: 'America/New_York', ...pageOptions });
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  // Path → answer: {status, json} or {status, raw}, optionally after `delay` ms, or 'abort' for a
  // dropped connection; or a list of answers for the next requests in turn.
  const answers = { '/api/companies': { json: { companies: [] } }, '/api/portfolio': { json: { companies: [] } } };
  const sent = [];
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    if (url.pathname === '/' || url.pathname.startsWith('/static/')) {
      const name = url.pathname === '/' ? 'index.html' : path.basename(url.pathname);
      const built = path.join(GENERATED, name);
      const file = fs.existsSync(built) ? built : path.join(STATIC, name);
      if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: '404 page not found\n' });
      return route.fulfill({ contentType: TYPES[path.extname(name)], body: fs.readFileSync(file) });
    }
    sent.push(route.request().method() + ' ' + url.pathname);
    const a = Array.isArray(answers[url.pathname]) ? answers[url.pathname].shift() : answers[url.pathname];
    if (!a || a === 'abort') return route.abort();
    if (a.delay) await new Promise((r) => setTimeout(r, a.delay));
    return route.fulfill({ status: a.status || 200, contentType: 'application/json',
      body: a.raw !== undefined ? a.raw : JSON.stringify(a.json) });
  });
  await page.goto(ORIGIN + '/');
  await page.waitForFunction(() => document.getElementById('company-select') !== null);
  // The first company list has been rendered (and has blanked the dashboard) before a test renders its own answer.
  await page.locator('#first-steps').waitFor();
  return { page, answers, sent, errors };
}

const texts = (page, selector) => page.locator(selector).allTextContents();

// Calls an exported function of a module in src/web/static with one argument.
function call(page, module, fn, arg) {
  return page.evaluate(async ([m, f, a]) => { (await import(`/static/${m}.js`))[f](a); }, [module, fn, arg]);
}

async function nav(page, name) {
  await page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
}

// ---- rendering ------------------------------------------------------------------------

// Each case renders one answer and reads the page back: selector → the texts of its matches.
const RENDERS = [
  {
    what: 'dashboard: bar widths are shares of the total; no last run; an unknown status shows as itself',
    module: 'dashboard',
    data: { invoices: 3, payments: 4, riskPending: '$10.00', riskConfirmed: '$0.00', lastRun: null,
      statuses: [{ status: 'pending', count: 1, risk: '$10.00' }, { status: 'confirmed', count: 2, risk: '$0.00' },
        { status: 'escalated', count: 0, risk: '$0.00' }] },
    expect: {
      '#stat-payments': ['4'],
      '#status-bars .pill': ['Pending', 'Confirmed duplicate', 'escalated'],
      '#status-bars .status-text': ['1 findings · $10.00', '2 findings · $0.00', '0 findings · $0.00'],
      '#last-run': ['No audit run yet. Import invoices and payments, then run the audit.']
    },
    widths: ['33%', '67%', '0%']
  },
  {
    what: 'findings: kinds, bold risk and markup kept as text',
    module: 'findings',
    data: { total: 301, items: [
      { id: 1, vendor: MARKUP, invoiceNos: 'A-1, A 1', kind: 'payments', members: 2, maxScore: 91, risk: '$5.00', status: 'pending' },
      { id: 2, vendor: 'Initech', invoiceNos: 'I-9', kind: 'invoices', members: 3, maxScore: 80, risk: '$7.00', status: 'valid' }] },
    expect: {
      '#findings-count': ['301 findings'],
      '#findings-body tr': [`${MARKUP}A-1, A 1Payment291$5.00Pending`, 'InitechI-9Invoice380$7.00Valid'],
      '#findings-body strong': ['$5.00', '$7.00'],
      '#findings-body b': []
    }
  },
  {
    what: 'detail: no pairs, an unknown rule code, a record without method, a raw history status',
    module: 'detail',
    data: { kind: 'invoices', vendor: MARKUP, status: 'on_hold', risk: '$9.00', maxScore: 70, note: 'n <1>',
      members: [{ id: 'INV-1', method: '', amount: '$9.00', vendor: MARKUP, invoiceNo: 'X1', date: '2024-01-02' }],
      pairs: null, history: [{ Status: 'on_hold', Note: '<i>wait</i>', At: '2024-01-03T00:00:00Z' }] },
    expect: {
      '#detail-title': [`Invoice finding — ${MARKUP}`],
      '#detail-pill': ['on_hold'],
      '#detail-score': ['70 / 100'],
      '#detail-count': ['1'],
      '#evidence .ev-id': ['INV-1'],
      '#evidence .ev-field': [`Vendor${MARKUP}`, 'Invoice no.X1', 'Date2024-01-02'],
      '#why': ['Grouped by the register overpayment check.'],
      '#history .hist-note': ['<i>wait</i>'],
      '#history .pill': ['on_hold'],
      '#view-detail b, #view-detail i': []
    }
  },
  {
    what: 'detail: rule texts with an unknown code, and an empty history',
    module: 'detail',
    data: { kind: 'payments', vendor: 'Acme', status: 'confirmed', risk: '$1.00', maxScore: 88, note: '',
      members: [], pairs: [{ a: 'P1', b: 'P2', score: 88, rules: ['AMT_EXACT', 'NEW_RULE', 'INV_EDIT1'] }], history: [] },
    expect: {
      '#detail-title': ['Payment finding — Acme'],
      '#detail-pill': ['Confirmed duplicate'],
      '#why .pair-line': ['P1 ↔ P2 · match score 88'],
      '#why .pair-rules': ['Amounts are identical · NEW_RULE · Invoice numbers differ by a single character — a likely typo'],
      '#history li': ['No decisions yet.']
    }
  },
  {
    what: 'import preview: complete mapping, a mapped column outside the headers, markup in the sample',
    module: 'wizard',
    data: { ok: true, token: 't', headers: ['Payee', 'Ref'], rows: 1, source: 'Auto-mapped (preset: xero)',
      mapping: { vendor: 0, invoice_no: 1, date: 7, amount: -1 }, sample: [[MARKUP, 'R1']] },
    expect: {
      '#preview-area .banner': [],
      '#preview-area .preview-line': ['Auto-mapped (preset: xero) · 1 data rows'],
      '#map-vendor option:checked': ['1. Payee'],
      '#map-invoice_no option:checked': ['2. Ref'],
      '#map-date option:checked': ['— not mapped —'],
      '#map-method option': ['— not mapped —', '1. Payee', '2. Ref'],
      '#preview-area tbody td': [MARKUP, 'R1'],
      '#preview-area b': []
    }
  },
  {
    what: 'import preview: a required column not found names the headers looked for',
    module: 'wizard',
    data: { ok: false, token: 't', headers: ['Payee', 'Doc'], rows: 3, source: 'Auto-mapped (preset: generic)',
      missing: ['invoice_no', 'date'], tried: { invoice_no: ['invoiceno', 'billno'], date: ['date'] },
      mapping: { vendor: 0, invoice_no: -1, date: -1, amount: -1 }, sample: [] },
    expect: {
      '#preview-area .banner strong': ['invoice_no, date'],
      '#preview-area .missing-help li': [
        'Invoice number: no column header matched. Headers looked for (ignoring case, spaces and punctuation): invoiceno, billno.',
        'Date: no column header matched. Headers looked for (ignoring case, spaces and punctuation): date.'],
      '#preview-area .preview-line': ['Auto-mapped in part (preset: generic) · 3 data rows']
    }
  },
  {
    what: 'import result: ambiguous dates, a saved profile and only the first 25 rejects',
    module: 'wizard',
    fn: 'renderResult',
    data: { stored: 12, skippedEmpty: 0, ambiguousDates: 2, profileSaved: 'Mine',
      rejected: Array.from({ length: 30 }, (_, i) => ({ Row: i + 2, Field: 'date', Value: '<x>', Reason: 'bad date' })) },
    expect: {
      '#import-result .banner': ['Import complete: 12 rows stored, 30 rejected, 0 empty rows skipped, 2 ambiguous ' +
        'slash-dates read as MM/DD · profile saved as “Mine”.'],
      '#import-result .rejects li:first-child': ['Row 2: date = “<x>” — bad date'],
      '#import-result .banner .term': ['ambiguous slash-dates'],
      '#import-result .rejects li:last-child': ['Row 26: date = “<x>” — bad date']
    },
    count: ['#import-result .rejects li', 25]
  },
  {
    what: 'reconciliation: money in cents, an unknown category and an absent exception list',
    module: 'recon',
    data: { subledgerBalance: '$1.00', glTotal: '$2.00', glDifference: '$-1.00', bankMatched: 2, bankUnmatched: 3,
      asOf: '2024-03-01', glNote: 'note', countsByCategory: {}, exceptions: null },
    expect: { '#recon-bank': ['2 / 5'], '#recon-diff': ['-$1.00'], '#recon-gl': ['$2.00'],
      '#recon-line': ['As of 2024-03-01 · no exceptions · note'], '#recon-body tr': [] }
  },
  {
    what: 'reconciliation: exception rows',
    module: 'recon',
    data: { bankMatched: 0, bankUnmatched: 0, asOf: 'x', glNote: 'n', countsByCategory: { odd_one: 1, bank_line_unmatched: 2 },
      exceptions: [
        { category: 'odd_one', party: MARKUP, ref: 'R', date: 'D', amountCents: -5000, ageDays: 0, detail: 'why' },
        { category: 'bank_line_unmatched', party: 'P', ref: 'R2', date: 'D2', amountCents: 123456, ageDays: 31, detail: '' }] },
    expect: {
      '#recon-line': ['As of x · odd_one: 1 · Bank line unmatched: 2 · n'],
      '#recon-body tr': [`odd_one${MARKUP}RD-$50.000dwhy`, 'Bank line unmatchedPR2D2$1,234.5631d'],
      '#recon-body .pill-pending': ['odd_one', 'Bank line unmatched']
    }
  },
  {
    what: 'reconciliation: one page of a category, without a bank statement',
    module: 'recon',
    data: { subledgerBalance: '$836,363,817.00', bankMatched: 0, bankUnmatched: 0, bankNote: 'no bank statement imported',
      asOf: 'x', glNote: 'n', countsByCategory: { payment_without_invoice: 3, unpaid_invoice_aged: 1234 }, total: 3,
      exceptions: [
        { category: 'payment_without_invoice', party: 'P', ref: 'R', date: 'D', amountCents: 900, ageDays: 1, detail: '' },
        { category: 'payment_without_invoice', party: 'Q', ref: 'S', date: 'E', amountCents: 800, ageDays: 2, detail: '' }] },
    expect: {
      '#recon-bank': ['no bank statement imported'],
      '#recon-cats button': ['All (1,237)', 'Payment without invoice (3)', 'Unpaid invoice (aged) (1,234)'],
      '#recon-cats button[aria-pressed="true"]': ['All (1,237)'],
      '#recon-body tr': ['Payment without invoicePRD$9.001d', 'Payment without invoiceQSE$8.002d'],
      '#recon-range': ['showing 1–2 of 3']
    },
    attrs: ['#recon-subledger', ['title', 'data-size'], ['$836,363,817.00', 'long']]
  },
  {
    what: 'dashboard: the last run in local time; long money set smaller with the whole value as its tooltip',
    module: 'dashboard',
    data: { invoices: 203660, payments: 207692, riskPending: '$836,363,817.00', riskConfirmed: '$0.00', statuses: [],
      lastRun: { RanAt: '2026-12-15T15:38:09Z', PayGroups: 1, InvGroups: 2, Orphans: 3 } },
    expect: {
      '#last-run': ['Last audit: 15 Dec 2026 10:38 — 1 payment groups, 2 invoice groups, 3 payments with no register entry.'],
      '#stat-risk-pending': ['$836,363,817.00']
    },
    attrs: ['#stat-risk-pending', ['title', 'data-size'], ['$836,363,817.00', 'long']],
    unwrapped: '#stat-risk-pending'
  },
  {
    what: 'cash application: absent lists are empty',
    module: 'cashapp',
    data: { totalReceived: '$0.00', totalApplied: '$0.00', totalUnapplied: '$0.00', applications: null },
    expect: {
      '#cash-body tr': [],
      '#cash-unapplied-list li': ['None — every receipt was applied.'],
      '#cash-open-list li': ['No open invoices remain.']
    }
  },
  {
    what: 'cash application: rows and lines',
    module: 'cashapp',
    data: { totalReceived: '$3.00',
      applications: [{ receiptId: 'R1', customer: MARKUP, invoiceNos: ['A', 'B'], appliedCents: 100000, rule: 'SPLIT', detail: 'd' }],
      unapplied: [{ ID: 'R2', Customer: 'C', Date: '2024-01-01', AmountCents: 5, Reference: '' }],
      openInvoices: [{ invoiceNo: 'I', customer: 'C', date: '2024-01-02', remainingCents: 150, originalCents: 250 }] },
    expect: {
      '#cash-received': ['$3.00'],
      '#cash-body tr': [`R1${MARKUP}A, B$1,000.00SPLITd`],
      '#cash-body .chip': ['SPLIT'],
      '#cash-unapplied-list li': ['R2 · C · 2024-01-01 · $0.05 · ref “—”'],
      '#cash-open-list li': ['I · C · 2024-01-02 · remaining $1.50 of $2.50']
    }
  }
];

test('each view renders an answer without a server', async (t) => {
  const { page, sent, errors } = await openWorkbench(t);
  for (const c of RENDERS) {
    await t.test(c.what, async () => {
      // A figure is measured on screen: its view is shown first (with no company it loads nothing).
      if (c.unwrapped) await nav(page, 'Dashboard');
      await call(page, c.module, c.fn || 'render', c.data);
      for (const [selector, want] of Object.entries(c.expect)) {
        assert.deepEqual(await texts(page, selector), want, selector);
      }
      if (c.widths) {
        assert.deepEqual(await page.locator('#status-bars .bar-fill').evaluateAll((b) => b.map((n) => n.style.width)), c.widths);
      }
      if (c.count) assert.equal(await page.locator(c.count[0]).count(), c.count[1]);
      if (c.attrs) {
        const [selector, names, want] = c.attrs;
        assert.deepEqual(await page.locator(selector).evaluate((n, a) => a.map((x) => n.getAttribute(x)), names), want);
      }
      if (c.unwrapped) {
        // As tall as one character: the figure stays on one line.
        const heights = await page.locator(c.unwrapped).evaluate((n) => {
          const whole = n.getBoundingClientRect().height;
          const saved = n.textContent;
          n.textContent = '$';
          const one = n.getBoundingClientRect().height;
          n.textContent = saved;
          return [whole, one];
        });
        assert.ok(heights[1] > 0, 'the figure is on screen');
        assert.equal(heights[0], heights[1]);
      }
    });
  }
  // With no company nothing but the company list and the empty portfolio was asked for.
  assert.deepEqual(sent.sort(), ['GET /api/companies', 'GET /api/portfolio']);
  assert.deepEqual(errors, []);
});

// ---- failed loads -----------------------------------------------------------------------

const OK = {
  '/api/companies': { json: { companies: ['Acme'] } },
  '/api/summary': { json: { invoices: 5, payments: 6, riskPending: '$1.00', riskConfirmed: '$2.00',
    statuses: [{ status: 'pending', count: 1, risk: '$1.00' }], lastRun: null } },
  '/api/findings': { json: { total: 1, items: [{ id: 7, vendor: 'Globex', invoiceNos: 'G-1', kind: 'invoices',
    members: 2, maxScore: 95, risk: '$9.00', status: 'pending' }] } },
  '/api/finding': { json: { kind: 'invoices', vendor: 'Globex', status: 'pending', risk: '$9.00', maxScore: 95, note: 'kept?',
    members: [{ id: 'I1', amount: '$9.00' }], pairs: [], history: [] } },
  '/api/recon': { json: { subledgerBalance: '$4.00', glTotal: '$4.00', glDifference: '$0.00', bankMatched: 1, bankUnmatched: 0,
    asOf: '2024-01-01', glNote: 'n', countsByCategory: { payment_without_invoice: 1 },
    exceptions: [{ category: 'payment_without_invoice', party: 'P', amountCents: 1 }] } },
  '/api/cashapp': { json: { totalReceived: '$8.00', totalApplied: '$8.00', totalUnapplied: '$0.00',
    applications: [{ receiptId: 'R1', invoiceNos: ['A'] }], unapplied: [], openInvoices: [] } }
};

// Per view: how it is reloaded, one node of its content and what that shows once blanked, and a way to fail.
const FAILS = [
  { view: 'dashboard', nav: 'Dashboard', api: '/api/summary', shows: ['#stat-invoices', '5', '—'],
    rows: '#status-bars .status-row', fail: { status: 500, json: { error: 'database is locked' } }, says: 'database is locked' },
  { view: 'findings', nav: 'Findings queue', api: '/api/findings', shows: ['#findings-count', '1 findings', ''],
    rows: '#findings-body tr', fail: { status: 502, raw: '<html>Bad gateway</html>' }, says: 'HTTP 502' },
  { view: 'recon', nav: 'Reconciliation', api: '/api/recon', shows: ['#recon-subledger', '$4.00', '—'],
    rows: '#recon-body tr', fail: 'abort', says: 'Failed to fetch' },
  { view: 'cashapp', nav: 'Cash application', api: '/api/cashapp', shows: ['#cash-received', '$8.00', '—'],
    rows: '#cash-body tr', fail: { status: 500, raw: 'null' }, says: 'HTTP 500' }
];

test('a failed load shows its error in the view that asked instead of the old content', async (t) => {
  const { page, answers, sent, errors } = await openWorkbench(t);
  Object.assign(answers, OK);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('company-select').value === 'Acme');

  for (const c of FAILS) {
    await t.test(c.view, async () => {
      const [selector, loaded, blank] = c.shows;
      const alert = page.locator(`#${c.view}-error`);
      answers[c.api] = OK[c.api];
      await nav(page, c.nav);
      await page.waitForFunction(([s, want]) => document.querySelector(s).textContent === want, [selector, loaded]);
      assert.equal(await page.locator(c.rows).count(), 1);
      assert.equal(await alert.isHidden(), true);

      answers[c.api] = c.fail;
      await nav(page, c.nav);
      await alert.waitFor();
      assert.equal(await alert.textContent(), c.says);
      assert.equal(await alert.evaluate((n) => n.closest('.view').id), `view-${c.view}`);
      assert.equal(await page.locator(selector).textContent(), blank);
      assert.equal(await page.locator(c.rows).count(), 0);

      // Only the view that asked shows the error.
      assert.equal(await page.locator('.banner.error:visible').count(), 1);

      answers[c.api] = OK[c.api];
      await nav(page, c.nav);
      await alert.waitFor({ state: 'hidden' });
      assert.equal(await page.locator(selector).textContent(), loaded);
    });
  }

  await t.test('an answer overtaken by a newer load of the same view is dropped, failed or not', async () => {
    await nav(page, 'Findings queue');
    await page.waitForFunction(() => document.getElementById('findings-count').textContent === '1 findings');
    answers['/api/findings'] = [{ delay: 600, status: 500, json: { error: 'too late' } }, { json: { total: 0, items: [] } }];
    await page.getByLabel('Review status').selectOption('valid');
    await page.getByLabel('Review status').selectOption('pending');
    await page.waitForFunction(() => document.getElementById('findings-count').textContent === '0 findings');
    await page.waitForTimeout(1000);
    assert.equal(await page.locator('#findings-error').isHidden(), true);
    assert.equal(await page.locator('#findings-count').textContent(), '0 findings');
    answers['/api/findings'] = OK['/api/findings'];
    await page.getByLabel('Review status').selectOption('');
  });

  await t.test('a finding that cannot be opened is shown as such and cannot be decided', async () => {
    answers['/api/finding'] = OK['/api/finding'];
    await nav(page, 'Findings queue');
    await page.locator('#findings-body tr').first().click();
    await page.waitForFunction(() => document.getElementById('detail-title').textContent === 'Invoice finding — Globex');
    assert.equal(await page.locator('#note').inputValue(), 'kept?');

    await page.getByRole('button', { name: '← Back to queue' }).click();
    answers['/api/finding'] = { status: 500, json: { error: 'disk I/O error' } };
    await page.locator('#findings-body tr').first().click();
    await page.locator('#detail-error').waitFor();
    assert.equal(await page.locator('#view-detail').isVisible(), true);
    assert.equal(await page.locator('#detail-error').textContent(), 'disk I/O error');
    assert.equal(await page.locator('#detail-title').textContent(), 'Finding');
    assert.deepEqual(await texts(page, '#evidence .ev-card, #why *, #history li, #detail-pill'), ['']);
    assert.equal(await page.locator('#note').inputValue(), '');

    const before = sent.length;
    await page.getByRole('button', { name: 'Confirm duplicate' }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(sent.slice(before), []);
  });

  await t.test('a company that cannot be added says why in the sidebar', async () => {
    answers['/api/companies'] = { status: 400, json: { error: 'name is too long' } };
    await page.getByPlaceholder('New company name').fill('Initech');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.locator('#companies-error').waitFor();
    assert.equal(await page.locator('#companies-error').textContent(), 'name is too long');
    assert.equal(await page.locator('#companies-error').evaluate((n) => !!n.closest('.sidebar')), true);
    assert.equal(await page.getByPlaceholder('New company name').inputValue(), 'Initech');
    assert.deepEqual(await texts(page, '#company-select option'), ['Acme']);

    answers['/api/companies'] = { json: { companies: ['Acme', 'Initech'] } };
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.waitForFunction(() => document.getElementById('company-select').value === 'Initech');
    assert.equal(await page.locator('#companies-error').isHidden(), true);
  });

  assert.deepEqual(errors, []);
});

// ---- the portfolio home -------------------------------------------------------------------

const PORTFOLIO = { companies: [
  { name: 'Acme', lastAudit: '2024-03-31T22:05:09Z', awaitingReview: 4, atRiskCents: 125000, confirmedAtRiskCents: 0,
    glDifferenceCents: -1250, bankUnmatched: 2, unappliedReceipts: 1,
    lastImport: { at: '2024-03-30T08:00:00Z', kind: 'bank', file: 'b.csv' } },
  { name: MARKUP, lastAudit: null, awaitingReview: 0, atRiskCents: 0, confirmedAtRiskCents: 0,
    glDifferenceCents: 0, bankUnmatched: 0, unappliedReceipts: 0, lastImport: null },
  { name: 'Zeta', lastAudit: '2024-01-02T09:30:00Z', awaitingReview: 11, atRiskCents: 35061399100,
    confirmedAtRiskCents: 500, glDifferenceCents: 99, bankUnmatched: 0, unappliedReceipts: 3,
    lastImport: { at: '2024-01-02T09:00:00Z', kind: 'ar_invoices', file: 'ar.csv' } }] };

test('the home lists every company in local time, sorts by any column and opens a company', async (t) => {
  const { page, answers, sent, errors } = await openWorkbench(t, { timezoneId: 'Europe/Berlin' });
  // An empty store: the first step, and no table.
  assert.equal(await page.locator('#first-steps').isVisible(), true);
  assert.equal(await page.locator('#home-list').isHidden(), true);
  assert.equal(await page.locator('#run-audit').isDisabled(), true);

  answers['/api/companies'] = { json: { companies: ['Acme', MARKUP, 'Zeta'] } };
  answers['/api/portfolio'] = { json: PORTFOLIO };
  answers['/api/summary'] = OK['/api/summary'];
  await page.reload();
  await page.locator('#home-body tr').first().waitFor();
  assert.equal(await page.locator('#first-steps').isHidden(), true);
  assert.equal(await page.locator('#home-count').textContent(), '3 companies');
  const rows = () => page.locator('#home-body tr').evaluateAll((trs) => trs.map((tr) => Array.from(tr.cells, (c) => c.textContent)));
  // In byte order of the names at first; Berlin is an hour ahead in winter and two in summer.
  assert.deepEqual(await rows(), [
    [MARKUP, 'Never', '0', '$0.00', '$0.00', '$0.00', '0', '0', 'Never'],
    ['Acme', '2024-04-01 00:05', '4', '$1,250.00', '$0.00', '-$12.50', '2', '1', '2024-03-30 09:00bank lines'],
    ['Zeta', '2024-01-02 10:30', '11', '$350,613,991.00', '$5.00', '$0.99', '0', '3', '2024-01-02 10:00AR invoices']]);
  assert.equal(await page.locator('#home-body b').count(), 0);

  const header = (name) => page.locator('#home-head th', { hasText: name });
  const names = async () => (await rows()).map((r) => r[0]);
  // Numbers sort largest first, then the other way round on a second click.
  await header('At risk').first().getByRole('button').click();
  assert.deepEqual(await names(), ['Zeta', 'Acme', MARKUP]);
  assert.equal(await header('At risk').first().getAttribute('aria-sort'), 'descending');
  await header('At risk').first().getByRole('button').click();
  assert.deepEqual(await names(), [MARKUP, 'Acme', 'Zeta']);
  assert.equal(await header('At risk').first().getAttribute('aria-sort'), 'ascending');
  // The GL difference sorts by its size, whatever its sign.
  await header('GL difference').getByRole('button').click();
  assert.deepEqual(await names(), ['Acme', 'Zeta', MARKUP]);
  // Texts and times sort first to last; a company never audited comes first.
  await header('Last audit').getByRole('button').click();
  assert.deepEqual(await names(), [MARKUP, 'Zeta', 'Acme']);
  assert.equal(await header('Company').getAttribute('aria-sort'), 'none');

  // Terms of art explain themselves; the same words mean the same on every view.
  const tip = await header('At risk').first().getByRole('button').getAttribute('data-tip');
  assert.match(tip, /^Money at risk: /);
  assert.equal(await page.locator('#view-dashboard .stat-label .term').first().getAttribute('data-tip'), tip);

  await page.locator('#home-body tr', { hasText: 'Zeta' }).click();
  await page.locator('#view-dashboard').waitFor();
  assert.equal(await page.locator('#company-select').inputValue(), 'Zeta');
  assert.ok(sent.includes('GET /api/summary'));
  assert.equal(await page.locator('.nav-btn.active').textContent(), 'Dashboard');
  assert.deepEqual(errors, []);
});

test('buttons that cannot work yet say why, and the dashboard names the next step', async (t) => {
  const { page, answers, errors } = await openWorkbench(t);
  const reason = (sel) => page.locator(sel).evaluate((b) => (b.disabled ? b.title : ''));
  await nav(page, 'Dashboard');
  assert.equal(await reason('#run-audit'), 'Add or choose a company first.');
  assert.equal(await reason('.report-buttons button[data-type="recon"][data-format="pdf"]'), 'Add or choose a company first.');
  assert.equal(await reason('#recon-refresh'), 'Add or choose a company first.');
  assert.equal(await reason('#add-company'), 'Type a company name first.');
  assert.equal(await page.locator('#next-step-title').textContent(), 'Add your first company');
  await page.getByPlaceholder('New company name').fill('Acme');
  assert.equal(await reason('#add-company'), '');

  const summary = { invoices: 0, payments: 0, imports: 0, riskPending: '$0.00', riskConfirmed: '$0.00', statuses: [], lastRun: null };
  const cases = [
    { summary, step: 'Import a payments file', audit: 'Import payments or invoices first: there is nothing to audit yet.',
      recon: 'Import this company\'s records first.', findings: 'Import this company\'s records first.' },
    { summary: { ...summary, payments: 3, imports: 1 }, step: 'Run the audit', audit: '', recon: '',
      findings: 'Run the audit first: the findings report lists the latest audit.' },
    { summary: { ...summary, payments: 3, imports: 1, lastRun: { RanAt: 'x', PayGroups: 1, InvGroups: 0, Orphans: 2 } },
      step: null, audit: '', recon: '', findings: '' }
  ];
  for (const c of cases) {
    await call(page, 'dashboard', 'render', c.summary);
    assert.equal(await page.locator('#next-step').isVisible(), c.step !== null);
    if (c.step) assert.equal(await page.locator('#next-step-title').textContent(), c.step);
    assert.equal(await reason('#run-audit'), c.audit);
    assert.equal(await reason('.report-buttons button[data-type="recon"][data-format="pdf"]'), c.recon);
    assert.equal(await reason('.report-buttons button[data-type="findings"][data-format="xlsx"]'), c.findings);
  }
  // The last-run line explains the register; its words stay as they were.
  assert.equal(await page.locator('#last-run').textContent(),
    'Last audit: x — 1 payment groups, 0 invoice groups, 2 payments with no register entry.');
  assert.equal(await page.locator('#last-run .term').textContent(), 'register');

  // The next step of a company without records goes to the import view.
  await call(page, 'dashboard', 'render', summary);
  await page.locator('#next-step-go').click();
  assert.equal(await page.locator('#view-import').isVisible(), true);
  answers['/api/companies'] = { json: { companies: [] } };
  assert.deepEqual(errors, []);
});

