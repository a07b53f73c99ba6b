// End-to-end walk through the workbench in headless Chromium against a real `qv serve`
// on a fresh database: companies, import wizard, audit, review, reconciliation,
// cash application and a report download.
//
//   node tests/browser/workbench.test.js path/to/qv
//
// Set QV_SCREENSHOTS to a folder to also capture the main views at 1280 and 800 px.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { QV, waitForText, textOf, rowsOf, nav, openWorkbench } = require('./serve.js');
const SHOTS = process.env.QV_SCREENSHOTS || '';
const COMPANY = 'Northwind Traders';
const BOLD = '<b>Bold & Co</b>';

// ---- fixtures: small exports as a bookkeeper would download them ------------

// No column header names the invoice number in a way the synonyms know.
const INVOICES = [
  'Supplier,Document,Date,Total',
  `${BOLD},BC-1001,2024-02-01,"1,250.00"`,
  'Acme Widgets Ltd,AW-5001,2024-02-03,480.00',
  'Acme Widgets Ltd,AW-5002,2024-02-17,312.40',
  'Globex Supplies,GX-77,2024-02-10,900.00',
  'Globex Supplies,GX-77,2024-02-10,900.00',
  'Initech,IN-3300,2024-01-05,"2,000.00"',
  ''
].join('\n');

// Bold & Co is paid twice; Umbrella has no invoice; one row has no amount; one is blank.
const PAYMENTS = [
  'Txn ID,Date,Payee,Ref No.,Amount,Method',
  `PAY-001,2024-02-15,${BOLD},BC-1001,"$1,250.00",ACH`,
  `PAY-002,2024-02-18,${BOLD},BC 1001,"$1,250.00",Cheque`,
  'PAY-003,2024-02-20,Acme Widgets Ltd,AW-5001,480.00,ACH',
  'PAY-004,2024-02-25,Acme Widgets Ltd,AW-5002,312.40,ACH',
  'PAY-005,2024-02-26,Umbrella Corp,UC-9,75.00,Card',
  'PAY-006,2024-02-27,Stark Industries,SI-1,USD,ACH',
  ',,,,,',
  ''
].join('\n');

// Same layout as PAYMENTS, so the saved profile should be recognised.
const PAYMENTS_MARCH = [
  'Txn ID,Date,Payee,Ref No.,Amount,Method',
  'PAY-101,2024-03-01,Globex Supplies,GX-77,900.00,ACH',
  ''
].join('\n');

// Neither "Cheque No" nor "Narration" is a known header.
const BANK = [
  'Date,Amount,Cheque No,Narration',
  `2024-02-15,-1250.00,100231,ACH ${BOLD}`,
  '2024-02-18,-1250.00,100232,CHQ 100232',
  '2024-02-21,-480.00,100233,ACH Acme Widgets',
  '2024-02-28,-99.99,100234,Bank fee',
  ''
].join('\n');

const GL = [
  'Date,Amount,Reference,Description',
  '2024-02-29,1562.50,JE-14,AP control closing balance',
  ''
].join('\n');

const AR_INVOICES = [
  'Customer,Invoice No,Date,Amount',
  'Contoso,AR-100,2024-02-01,500.00',
  'Contoso,AR-101,2024-02-05,250.00',
  'Contoso,AR-102,2024-02-07,250.00',
  'Fabrikam,F-9,2024-02-03,"1,000.00"',
  ''
].join('\n');

const RECEIPTS = [
  'Date,Customer,Reference,Amount',
  '2024-02-20,Contoso,,750.00',
  '2024-02-21,Fabrikam,F-9,"1,000.00"',
  '2024-02-22,Wayne Enterprises,W-1,300.00',
  ''
].join('\n');

// ---- steps of the walk -----------------------------------------------------

async function shoot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const width of [1280, 800]) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(SHOTS, `${name}-${width}.png`), fullPage: width === 800 });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Chooses a file, record kind and preset, and waits for the mapping form.
async function preview(page, dir, fileName, content, kind, preset = 'generic') {
  const file = path.join(dir, fileName);
  fs.writeFileSync(file, content);
  await page.getByLabel('File (CSV or XLSX)').setInputFiles(file);
  await page.getByLabel('Records', { exact: true }).selectOption(kind);
  await page.getByLabel('Layout preset').selectOption(preset);
  await page.getByRole('button', { name: 'Preview mapping' }).click();
  await page.locator('#imp-confirm').waitFor();
}

async function confirmImport(page, profile = '') {
  if (profile) await page.getByPlaceholder('Save mapping as profile (optional)').fill(profile);
  await page.getByRole('button', { name: 'Confirm import' }).click();
  await page.locator('#import-result .banner').waitFor();
  return textOf(page, '#import-result .banner');
}

// ---- the walk -----------------------------------------------------------------

test('a reviewer works through one company in the browser', async (t) => {
  const { dir, base, page, pageErrors } = await openWorkbench(t, 'qv-browser-', 15000);

  await t.test('an empty workbench opens on the home, which says to add a company; audits wait for one', async () => {
    await page.goto(base + '/');
    assert.equal(await page.title(), 'Quarvel — AP Duplicate Audit Workbench');
    assert.equal(await page.locator('#company-select option').count(), 0);
    await waitForText(page, '#first-steps', 'Add your first company');
    await nav(page, 'Dashboard');
    await waitForText(page, '#next-step', 'Add your first company');
    const audit = page.getByRole('button', { name: 'Run audit' });
    assert.equal(await audit.isDisabled(), true);
    assert.equal(await audit.getAttribute('title'), 'Add or choose a company first.');
  });

  await t.test('adding a company selects it and loads its empty dashboard', async () => {
    await page.getByPlaceholder('New company name').fill(`  ${COMPANY}  `);
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.waitForFunction((name) => document.getElementById('company-select').value === name, COMPANY);
    assert.equal(await page.getByPlaceholder('New company name').inputValue(), '');
    await waitForText(page, '#stat-invoices', '0');
    assert.equal(await textOf(page, '#stat-risk-pending'), '$0.00');
    assert.deepEqual(await rowsOf(page, '#status-bars .status-row'), [
      ['Pending', '', '0 findings · $0.00'],
      ['Confirmed duplicate', '', '0 findings · $0.00'],
      ['Vendor contact', '', '0 findings · $0.00'],
      ['Valid', '', '0 findings · $0.00']
    ]);
    const widths = await page.locator('#status-bars .bar-fill').evaluateAll((bars) => bars.map((b) => b.style.width));
    assert.deepEqual(widths, ['0%', '0%', '0%', '0%']);
  });

  await t.test('previewing without a file asks for one', async () => {
    await nav(page, 'Import data');
    await page.getByRole('button', { name: 'Preview mapping' }).click();
    await waitForText(page, '#preview-area .banner.error', 'Choose a file first.');
  });

  await t.test('invoices whose number column is not recognised are mapped by hand', async () => {
    await preview(page, dir, 'invoices.csv', INVOICES, 'invoices');
    assert.equal(await textOf(page, '#preview-area .banner.error'),
      'Could not map these columns automatically: invoice_no. Assign them with the dropdowns below, then confirm.');
    assert.equal(await page.locator('#preview-area .banner.error strong').textContent(), 'invoice_no');
    assert.equal(await textOf(page, '#preview-area .preview-line'), 'Auto-mapped in part (preset: generic) · 6 data rows');
    assert.match(await textOf(page, '#preview-area .missing-help'),
      /^Invoice number: no column header matched\. Headers looked for \(ignoring case, spaces and punctuation\): invoiceno, invoicenumber, invoice, /);

    const chosen = async (label) => page.getByLabel(label, { exact: true })
      .evaluate((s) => s.options[s.selectedIndex].textContent);
    assert.equal(await chosen('Vendor *'), '1. Supplier');
    assert.equal(await chosen('Invoice number *'), '— not mapped —');
    assert.equal(await chosen('Date *'), '3. Date');
    assert.equal(await chosen('Amount *'), '4. Total');
    assert.equal(await chosen('Record ID'), '— not mapped —');

    // The sample shows the file's own cells, markup included, as text.
    assert.deepEqual(await rowsOf(page, '#preview-area thead tr'), [['Supplier', 'Document', 'Date', 'Total']]);
    const sample = await rowsOf(page, '#preview-area tbody tr');
    assert.equal(sample.length, 5);
    assert.deepEqual(sample[0], [BOLD, 'BC-1001', '2024-02-01', '1,250.00']);
    assert.equal(await page.locator('#preview-area tbody b').count(), 0);
    await shoot(page, 'import-preview');

    await page.getByLabel('Invoice number *', { exact: true }).selectOption({ label: '2. Document' });
    assert.equal(await confirmImport(page),
      'Import complete: 6 rows stored (6 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');
    assert.equal(await page.locator('#import-result .rejects').count(), 0);
  });

  await t.test('a second confirmation of the same preview is refused', async () => {
    await page.getByRole('button', { name: 'Confirm import' }).click();
    await waitForText(page, '#import-result .banner.error', 'preview expired; upload again');
  });

  await t.test('payments map automatically, list their rejects and save a profile', async () => {
    await preview(page, dir, 'payments.csv', PAYMENTS, 'payments');
    assert.equal(await page.locator('#preview-area .banner.error').count(), 0);
    assert.equal(await textOf(page, '#preview-area .preview-line'), 'Auto-mapped (preset: generic) · 7 data rows');
    // A double click sends the confirmation once.
    const confirms = [];
    const count = (req) => { if (req.url().endsWith('/api/import/confirm')) confirms.push(req.method()); };
    page.on('request', count);
    await page.getByPlaceholder('Save mapping as profile (optional)').fill('  Bank payments ');
    await page.getByRole('button', { name: 'Confirm import' }).dblclick();
    await page.locator('#import-result .banner').waitFor();
    await page.waitForTimeout(300);
    page.off('request', count);
    assert.deepEqual(confirms, ['POST']);
    assert.equal(await textOf(page, '#import-result .banner'),
      'Import complete: 5 rows stored (5 new, 0 replaced existing ones), 1 rejected, 1 empty rows skipped · profile saved as “Bank payments”.');
    assert.equal(await page.locator('#import-result .banner strong').textContent(), '5 rows stored');
    assert.equal(await textOf(page, '#import-result .rejects h2'), 'Rejected rows');
    assert.deepEqual(await page.locator('#import-result .rejects li').allTextContents(),
      ['Row 7: amount = “USD” — no digits in amount "USD"']);
  });

  await t.test('a file with the saved layout is recognised by its profile', async () => {
    await preview(page, dir, 'payments-march.csv', PAYMENTS_MARCH, 'payments');
    assert.equal(await textOf(page, '#preview-area .preview-line'), 'Saved profile matched: Bank payments · 1 data rows');
    assert.equal(await confirmImport(page), 'Import complete: 1 rows stored (1 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');
  });

  await t.test('the audit reports its groups and fills the dashboard', async () => {
    await nav(page, 'Dashboard');
    await waitForText(page, '#stat-invoices', '6');
    assert.equal(await textOf(page, '#stat-payments'), '6');
    await page.getByRole('button', { name: 'Run audit' }).click();
    await waitForText(page, '#audit-banner', 'Audit complete:');
    assert.equal(await textOf(page, '#audit-banner'),
      'Audit complete: 1 payment finding groups (1 flagged pairs), 1 invoice groups, 1 orphan payments.');
    assert.ok(!(await page.locator('#audit-banner').evaluate((n) => n.classList.contains('error'))));
    await waitForText(page, '#stat-risk-pending', '$1,250.00');
    assert.equal(await textOf(page, '#stat-risk-confirmed'), '$0.00');
    assert.match(await textOf(page, '#last-run'),
      /^Last audit: \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d — 1 payment groups, 1 invoice groups, 1 payments with no register entry\.$/);
    assert.deepEqual((await rowsOf(page, '#status-bars .status-row'))[0], ['Pending', '', '2 findings · $1,250.00']);
    assert.equal(await page.locator('#status-bars .bar-fill').first().evaluate((b) => b.style.width), '100%');
    await shoot(page, 'dashboard');
  });

  await t.test('the queue lists both findings with vendor text shown literally', async () => {
    await nav(page, 'Findings queue');
    await waitForText(page, '#findings-count', '2 findings');
    assert.deepEqual(await rowsOf(page, '#findings-body tr'), [
      [BOLD, 'BC 1001, BC-1001', 'Payment', '2', '91', '$1,250.00', 'Pending'],
      ['Globex Supplies', 'GX-77', 'Invoice', '2', '95', '$900.00', 'Pending']
    ]);
    assert.equal(await page.locator('#findings-body b').count(), 0);
  });

  await t.test('a finding is confirmed with a note and the trail and dashboard follow', async () => {
    // Opened from the keyboard: the vendor cell holds a real button.
    await page.locator('#findings-body tr', { hasText: 'Payment' }).getByRole('button').focus();
    await page.keyboard.press('Enter');
    await waitForText(page, '#detail-title', 'Payment finding — ');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'detail-title');
    assert.equal(await textOf(page, '#detail-title'), `Payment finding — ${BOLD}`);
    assert.equal(await textOf(page, '#detail-pill'), 'Pending');
    assert.equal(await textOf(page, '#detail-risk'), '$1,250.00');
    assert.equal(await textOf(page, '#detail-score'), '91 / 100');
    assert.equal(await textOf(page, '#detail-count'), '2');
    const evidence = await page.locator('#evidence .ev-card').evaluateAll((cards) => cards.map((c) => ({
      id: c.querySelector('.ev-id').textContent,
      amount: c.querySelector('.ev-amount').textContent,
      fields: Array.from(c.querySelectorAll('.ev-field'), (f) => f.textContent)
    })));
    assert.deepEqual(evidence.map((e) => e.amount), ['$1,250.00', '$1,250.00']);
    assert.deepEqual(evidence.map((e) => e.id), ['PAY-001 · ACH', 'PAY-002 · Cheque']);
    assert.deepEqual(evidence[0].fields, [`Vendor${BOLD}`, 'Invoice no.BC-1001', 'Date2024-02-15']);
    assert.equal(await textOf(page, '#why .pair-line'), 'PAY-001 ↔ PAY-002 · match score 91');
    assert.equal(await textOf(page, '#why .pair-rules'),
      'Same invoice number (after normalisation) · Amounts are identical · Dates fall within the same week');
    assert.deepEqual(await page.locator('#history li').allTextContents(), ['No decisions yet.']);
    assert.equal(await page.locator('#view-detail b').count(), 0);

    const note = 'Vendor confirmed <double> billing & credit note requested';
    await page.getByLabel('Note (kept in the audit trail)').fill(note);
    await shoot(page, 'finding-detail');
    await page.getByRole('button', { name: 'Confirm duplicate' }).click();
    await waitForText(page, '#decision-msg', 'Decision saved to the audit trail.');
    await waitForText(page, '#detail-pill', 'Confirmed duplicate');
    const history = page.locator('#history li');
    await history.first().locator('.pill').waitFor();
    assert.equal(await history.count(), 1);
    assert.equal(await history.first().locator('.pill').textContent(), 'Confirmed duplicate');
    assert.equal(await history.first().locator('.hist-note').textContent(), note);
    assert.match(await history.first().locator('.hist-at').textContent(), /^\d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d$/);
    assert.equal(await page.getByLabel('Note (kept in the audit trail)').inputValue(), note);

    await nav(page, 'Dashboard');
    await waitForText(page, '#stat-risk-confirmed', '$1,250.00');
    assert.equal(await textOf(page, '#stat-risk-pending'), '$0.00');
    assert.deepEqual(await rowsOf(page, '#status-bars .status-row'), [
      ['Pending', '', '1 findings · $0.00'],
      ['Confirmed duplicate', '', '1 findings · $1,250.00'],
      ['Vendor contact', '', '0 findings · $0.00'],
      ['Valid', '', '0 findings · $0.00']
    ]);
  });

  await t.test('both queue filters narrow the list', async () => {
    await nav(page, 'Findings queue');
    const status = page.getByLabel('Review status');
    const kind = page.getByLabel('Record type');
    await status.selectOption({ label: 'Confirmed duplicate' });
    await waitForText(page, '#findings-count', '1 findings');
    assert.deepEqual((await rowsOf(page, '#findings-body tr')).map((r) => [r[0], r[6]]), [[BOLD, 'Confirmed duplicate']]);
    await status.selectOption({ label: 'All statuses' });
    await waitForText(page, '#findings-count', '2 findings');
    await kind.selectOption({ label: 'Invoices only' });
    await waitForText(page, '#findings-count', '1 findings');
    assert.deepEqual((await rowsOf(page, '#findings-body tr')).map((r) => r[0]), ['Globex Supplies']);
    await status.selectOption({ label: 'Valid — not a duplicate' });
    await waitForText(page, '#findings-count', '0 findings');
    assert.equal(await page.locator('#findings-body tr').count(), 0);

    // A decision taken in the detail view shows in the queue on the way back, filters kept.
    await status.selectOption({ label: 'All statuses' });
    await page.locator('#findings-body tr').first().click();
    await waitForText(page, '#detail-title', 'Invoice finding — Globex Supplies');
    assert.equal(await page.getByLabel('Note (kept in the audit trail)').inputValue(), '');
    await page.getByRole('button', { name: 'Valid — not a duplicate' }).click();
    await waitForText(page, '#detail-pill', 'Valid');
    await page.getByRole('button', { name: '← Back to queue' }).click();
    await waitForText(page, '#findings-body', 'Valid');
    assert.deepEqual((await rowsOf(page, '#findings-body tr')).map((r) => [r[0], r[6]]), [['Globex Supplies', 'Valid']]);
    assert.equal(await kind.inputValue(), 'invoices');
  });

  await t.test('bank and GL lines give the close reconciliation', async () => {
    await nav(page, 'Import data');
    await preview(page, dir, 'bank.csv', BANK, 'bank');
    assert.equal(await textOf(page, '#preview-area .banner.error strong'), 'vendor, invoice_no');
    await page.getByLabel('Vendor *', { exact: true }).selectOption({ label: '4. Narration' });
    await page.getByLabel('Invoice number *', { exact: true }).selectOption({ label: '3. Cheque No' });
    assert.equal(await confirmImport(page), 'Import complete: 4 rows stored (4 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');
    await preview(page, dir, 'gl.csv', GL, 'gl');
    assert.equal(await confirmImport(page), 'Import complete: 1 rows stored (1 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');

    await nav(page, 'Reconciliation');
    await waitForText(page, '#recon-bank', '3 / 4');
    assert.equal(await textOf(page, '#recon-subledger'), '$1,575.00');
    assert.equal(await textOf(page, '#recon-gl'), '$1,562.50');
    assert.equal(await textOf(page, '#recon-diff'), '-$12.50');
    assert.equal(await textOf(page, '#recon-line'),
      'As of 2024-03-01 · Bank line unmatched: 1 · Payment not on bank statement: 3 · ' +
      'Payment without invoice: 1 · Unpaid invoice (aged): 1 · GL comparison assumes the GL extract covers ' +
      'the same period and population as the subledger data; a difference can also mean a scope mismatch, ' +
      'which the reviewer must rule out first.');
    const rows = await rowsOf(page, '#recon-body tr');
    assert.equal(rows.length, 6);
    // Largest amounts first, whatever their sign.
    const size = (r) => Math.abs(Number(r[4].replace(/[$,]/g, '')));
    assert.deepEqual(rows.map(size), rows.map(size).sort((a, b) => b - a));
    assert.deepEqual(rows.find((r) => r[0] === 'Bank line unmatched'), ['Bank line unmatched', 'Bank fee', '100234',
      '2024-02-28', '-$99.99', '2d', 'Bank statement line has no matching recorded payment (possible unrecorded payment)']);
    assert.deepEqual(rows.find((r) => r[0] === 'Unpaid invoice (aged)').slice(0, 6),
      ['Unpaid invoice (aged)', 'Initech', 'IN-3300', '2024-01-05', '$2,000.00', '56d']);
    assert.equal(await textOf(page, '#recon-range'), 'showing 1–6 of 6');
    assert.equal(await page.locator('#recon-body .pill').count(), 6);
  });

  await t.test('receipts and AR invoices give the cash application', async () => {
    await nav(page, 'Import data');
    await preview(page, dir, 'ar.csv', AR_INVOICES, 'ar_invoices');
    assert.equal(await confirmImport(page), 'Import complete: 4 rows stored (4 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');
    await preview(page, dir, 'receipts.csv', RECEIPTS, 'receipts');
    assert.equal(await confirmImport(page), 'Import complete: 3 rows stored (3 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');

    await nav(page, 'Cash application');
    await waitForText(page, '#cash-received', '$2,050.00');
    assert.equal(await textOf(page, '#cash-applied'), '$1,750.00');
    assert.equal(await textOf(page, '#cash-unapplied'), '$300.00');
    const apps = (await rowsOf(page, '#cash-body tr')).map((r) => r.slice(1));
    assert.deepEqual(apps, [
      ['Contoso', 'AR-100, AR-101', '$750.00', 'SPLIT', 'Receipt exactly equals the sum of two open invoices for this customer'],
      ['Fabrikam', 'F-9', '$1,000.00', 'REF_EXACT', 'Reference matches the invoice and the amount is exact']
    ]);
    assert.match(await textOf(page, '#cash-unapplied-list'),
      /^IMP[0-9a-f]{16} · Wayne Enterprises · 2024-02-22 · \$300\.00 · ref “W-1”$/);
    assert.equal(await page.locator('#cash-unapplied-list strong').textContent(), '$300.00');
    assert.match(await textOf(page, '#cash-open-list'), /^AR-102 · Contoso · 2024-02-07 · remaining \$250\.00 of \$250\.00$/);
  });

  await t.test('a report button downloads the document without leaving the page', async () => {
    await nav(page, 'Dashboard');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Findings — PDF' }).click()
    ]);
    assert.equal(download.suggestedFilename(), 'quarvel-findings-Northwind-Traders.pdf');
    const saved = path.join(dir, 'report.pdf');
    await download.saveAs(saved);
    assert.equal(fs.readFileSync(saved).subarray(0, 5).toString(), '%PDF-');
    assert.equal(page.url(), base + '/');
    assert.equal(await page.locator('#view-dashboard').isVisible(), true);
  });

  await t.test('the evidence pack downloads and verifies with qv verify-pack', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download evidence pack' }).click()
    ]);
    assert.match(download.suggestedFilename(), /^quarvel-evidence-Northwind-Traders-run\d+\.zip$/);
    const saved = path.join(dir, 'pack.zip');
    await download.saveAs(saved);
    const r = spawnSync(QV, ['verify-pack', saved], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /pack intact; findings reproduce\n$/);
    assert.equal(page.url(), base + '/');
  });

  await t.test('a European export and a titled workbook import through the wizard', async () => {
    const fixtures = path.join(__dirname, '..', 'fixtures', 'exports');
    await page.getByPlaceholder('New company name').fill('Europa GmbH');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.waitForFunction(() => document.getElementById('company-select').value === 'Europa GmbH');
    await nav(page, 'Import data');
    await page.getByLabel('File (CSV or XLSX)').setInputFiles(path.join(fixtures, 'european.csv'));
    await page.getByLabel('Records', { exact: true }).selectOption('payments');
    await page.getByRole('button', { name: 'Preview mapping' }).click();
    await waitForText(page, '#preview-area .preview-line', 'Auto-mapped (preset: generic) · 5 data rows');
    assert.equal(await textOf(page, '#preview-area .reading-notes'), 'semicolon-separated');
    assert.equal(await page.getByLabel('Header row').inputValue(), '2');
    assert.equal(await confirmImport(page),
      'Import complete: 4 rows stored (4 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped, 1 totals lines skipped.');
    // The same file again replaces its own rows, whose ids come from their content.
    await page.getByRole('button', { name: 'Preview mapping' }).click();
    await waitForText(page, '#preview-area .preview-line', 'Auto-mapped (preset: generic) · 5 data rows');
    assert.equal(await confirmImport(page),
      'Import complete: 4 rows stored (0 new, 4 replaced existing ones), 0 rejected, 0 empty rows skipped, 1 totals lines skipped.');

    // The workbook opens on its first tab, which holds no table; the data is on the second.
    await page.getByLabel('File (CSV or XLSX)').setInputFiles(path.join(fixtures, 'titled-workbook.xlsx'));
    await page.getByRole('button', { name: 'Preview mapping' }).click();
    await waitForText(page, '#preview-area .banner.error', 'Could not map these columns automatically');
    await page.getByLabel('Sheet', { exact: true }).selectOption({ label: 'Payments' });
    await waitForText(page, '#preview-area .preview-line', 'Auto-mapped (preset: generic) · 4 data rows');
    assert.equal(await page.getByLabel('Header row').inputValue(), '4');
    assert.deepEqual((await rowsOf(page, '#preview-area tbody tr'))[1],
      ['P-2', '45357.604166666664', 'Contoso Ltd', 'C-17', '246.9']);
    assert.equal(await confirmImport(page),
      'Import complete: 3 rows stored (3 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped, 1 totals lines skipped.');
    await nav(page, 'Dashboard');
    await waitForText(page, '#stat-payments', '7');
  });

  await t.test('an import is undone after a confirmation, and a company deleted once its name is typed', async () => {
    await nav(page, 'Import data');
    await waitForText(page, '#imports-body', 'titled-workbook.xlsx');
    const imports = async () => (await rowsOf(page, '#imports-body tr')).map((r) => [r[1], r[4], r[6]]);
    assert.deepEqual(await imports(),
      [['titled-workbook.xlsx', '3', 'Undo'], ['european.csv', '4', 'Undo'], ['european.csv', '4', 'Undo']]);
    const undoFirst = () => page.locator('#imports-body tr').first().getByRole('button', { name: 'Undo' }).click();

    // Declining the question leaves everything as it was.
    const questions = [];
    page.once('dialog', (d) => { questions.push(d.message()); d.dismiss(); });
    await undoFirst();
    assert.match(questions[0], /^Undo import #\d+ \(titled-workbook\.xlsx\)\? .*Audit findings and decisions are kept\.$/);
    assert.equal(await page.locator('#undo-result .banner').count(), 0);

    page.once('dialog', (d) => d.accept());
    await undoFirst();
    await waitForText(page, '#undo-result .banner', 'undone: 3 records removed.');
    await waitForText(page, '#imports-body tr:first-child', 'Undone ');
    assert.equal(await page.locator('#imports-body tr').first().getByRole('button').count(), 0);
    await nav(page, 'Dashboard');
    await waitForText(page, '#stat-payments', '4');

    await nav(page, 'Import data');
    const del = page.getByRole('button', { name: 'Delete company' });
    assert.equal(await del.isDisabled(), true);
    await page.getByLabel("Type the company's name to confirm").fill('europa gmbh');
    assert.equal(await del.isDisabled(), true);
    await page.getByLabel("Type the company's name to confirm").fill('Europa GmbH');
    await del.click();
    await waitForText(page, '#delete-company-result .banner',
      'Company “Europa GmbH” deleted: 4 records, 3 imports, 0 audit runs and 0 decisions removed.');
    assert.deepEqual(await page.locator('#company-select option').allTextContents(), [COMPANY]);
    assert.equal(await page.locator('#company-select').inputValue(), COMPANY);
    await waitForText(page, '#imports-body', 'payments-march.csv');
  });

  await t.test('below 860 px the sidebar stacks above the main area', async () => {
    await page.setViewportSize({ width: 800, height: 800 });
    const side = await page.locator('.sidebar').boundingBox();
    const main = await page.locator('.main').boundingBox();
    assert.ok(main.y >= side.y + side.height - 1, 'main area starts below the sidebar');
    assert.ok(side.width > 700, 'sidebar spans the window');
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(pageErrors, []);
  });
});

// A newcomer on an empty database loads the demonstration company from the
// home and finds something in every view.
test('the demo company fills every view from an empty database', async (t) => {
  const { base, page, pageErrors } = await openWorkbench(t, 'qv-demo-', 30000);

  await page.goto(base + '/');
  await waitForText(page, '#first-steps', 'Add your first company');
  await shoot(page, 'home-empty');
  await page.getByRole('button', { name: 'Load demo company' }).click();
  // The demo company opens on its dashboard, audited.
  await waitForText(page, '#last-run', 'Last audit: ');
  assert.equal(await page.locator('#company-select').inputValue(), 'Demo Co');
  assert.equal(await page.locator('#next-step').isVisible(), false);
  assert.notEqual(await textOf(page, '#stat-risk-pending'), '$0.00');

  // The home lists it with what needs attention.
  await nav(page, 'Portfolio');
  await waitForText(page, '#home-body', 'Demo Co');
  assert.equal(await page.locator('#first-steps').isVisible(), false);
  const [demo] = await rowsOf(page, '#home-body tr');
  assert.equal(demo[0], 'Demo Co');
  assert.match(demo[1], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.ok(Number(demo[2]) > 0, 'findings await review');
  assert.ok(Number(demo[6]) > 0 && Number(demo[7]) > 0, 'unmatched bank lines and unapplied receipts');
  await shoot(page, 'home-demo');
  await page.locator('#home-body tr', { hasText: 'Demo Co' }).click();
  await waitForText(page, '#last-run', 'Last audit: ');

  await nav(page, 'Findings queue');
  await waitForText(page, '#findings-count', ' findings');
  assert.ok(await page.locator('#findings-body tr').count() > 10);

  await nav(page, 'Reconciliation');
  await waitForText(page, '#recon-line', 'As of 2026-07-14');
  const categories = new Set((await rowsOf(page, '#recon-body tr')).map((r) => r[0]));
  assert.deepEqual([...categories].sort(), ['Bank line unmatched', 'Payment not on bank statement',
    'Payment without invoice', 'Unpaid invoice (aged)']);

  await nav(page, 'Cash application');
  await waitForText(page, '#cash-body', 'REF_EXACT');
  const rules = new Set((await rowsOf(page, '#cash-body tr')).map((r) => r[4]));
  assert.deepEqual([...rules].sort(), ['AMOUNT_CUSTOMER', 'REF_EXACT', 'REF_PARTIAL', 'SPLIT', 'TOLERANCE']);
  assert.equal(await page.locator('#cash-unapplied-list li').count(), 2);

  // A second load is refused: the company exists.
  const again = await page.evaluate(() => fetch('/api/demo', { method: 'POST' }).then((r) => r.status));
  assert.equal(again, 409);
  assert.deepEqual(pageErrors, []);
});

// Two vendor records behind one account, written differently; a third on its own.
const VENDORS = [
  'Vendor ID,Vendor Name,IBAN,Tax ID',
  'V-1,Acme Widgets Ltd,DE89 3704 0044 0532 0130 00,DE-111',
  'V-2,Apex Holdings,de89370400440532013000,DE-222',
  'V-3,Globex Supplies,GB82 WEST 1234 5698 7654 32,DE-333',
  ''
].join('\n');

test('a vendor master import shows a shared bank account in the queue', async (t) => {
  const { dir, base, page, pageErrors } = await openWorkbench(t, 'qv-vendors-', 15000);
  await page.goto(base + '/');
  await page.getByPlaceholder('New company name').fill('Vendor Co');
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await page.waitForFunction(() => document.getElementById('company-select').value === 'Vendor Co');

  await nav(page, 'Import data');
  await preview(page, dir, 'vendors.csv', VENDORS, 'vendors');
  assert.equal(await page.locator('#preview-area .banner.error').count(), 0);
  const chosen = async (label) => page.getByLabel(label, { exact: true })
    .evaluate((s) => s.options[s.selectedIndex].textContent);
  assert.equal(await chosen('Vendor ID *'), '1. Vendor ID');
  assert.equal(await chosen('Vendor name *'), '2. Vendor Name');
  assert.equal(await chosen('Bank account / IBAN'), '3. IBAN');
  assert.equal(await chosen('Tax ID'), '4. Tax ID');
  assert.equal(await confirmImport(page), 'Import complete: 3 rows stored (3 new, 0 replaced existing ones), 0 rejected, 0 empty rows skipped.');

  await nav(page, 'Dashboard');
  await page.getByRole('button', { name: 'Run audit' }).click();
  await waitForText(page, '#audit-banner', 'Audit complete:');

  await nav(page, 'Findings queue');
  await page.locator('#filter-kind').selectOption('vendors');
  await waitForText(page, '#findings-count', '1 findings');
  const [row] = await rowsOf(page, '#findings-body tr');
  assert.deepEqual(row.slice(0, 3), ['Acme Widgets Ltd',
    'bank account DE89370400440532013000 held by V-1 Acme Widgets Ltd, V-2 Apex Holdings', 'Vendor master']);

  await page.locator('#findings-body tr').first().getByRole('button').click();
  await waitForText(page, '#detail-title', 'Vendor master finding — Acme Widgets Ltd');
  await waitForText(page, '#why', 'One bank account is held by vendor records with different names');
  assert.deepEqual(await page.locator('#evidence .ev-id').allTextContents(),
    ['V-1 · vendor record', 'V-2 · vendor record']);
  assert.deepEqual(pageErrors, []);
});
