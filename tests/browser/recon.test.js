// The reconciliation view of a real-sized company in headless Chromium against the built qv:
// 50,000 payments, their register and most of their bank lines imported from the command line,
// then the totals, the counts per category and the pages of one category.
//
//   node tests/browser/recon.test.js path/to/qv
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { QV, waitForText, textOf, rowsOf, nav, openWorkbench } = require('./serve.js');

const COMPANY = 'Big Books';
const PAYMENTS = 50000;

// Every third payment has no register invoice, every tenth is missing from the statement.
function files(dir) {
  const day = (n) => new Date(Date.UTC(2024, 0, 1) + n * 86400000).toISOString().slice(0, 10);
  const dollars = (i) => ((10000 + i * 7) / 100).toFixed(2);
  const pays = ['ID,Date,Vendor,Invoice No,Amount'];
  const invs = ['ID,Date,Vendor,Invoice No,Amount'];
  const bank = ['ID,Date,Amount,Reference,Description'];
  for (let i = 0; i < PAYMENTS; i++) {
    pays.push(`P${i},${day(i % 360)},Vendor ${i % 997},N${i},${dollars(i)}`);
    if (i % 3 !== 0) invs.push(`I${i},${day(i % 360)},Vendor ${i % 997},N${i},${dollars(i)}`);
    if (i % 10 !== 0) bank.push(`B${i},${day(i % 360)},-${dollars(i)},N${i},Vendor ${i % 997}`);
  }
  const out = {};
  for (const [kind, rows] of [['payments', pays], ['invoices', invs], ['bank', bank]]) {
    out[kind] = path.join(dir, kind + '.csv');
    fs.writeFileSync(out[kind], rows.join('\n') + '\n');
  }
  return out;
}

function prepare(dir) {
  const db = path.join(dir, 'quarvel.db');
  for (const [kind, file] of Object.entries(files(dir)))
    execFileSync(QV, ['import', '--db', db, '--company', COMPANY, '--kind', kind, '--file', file]);
}

const amounts = (rows) => rows.map((r) => Math.abs(Number(r[4].replace(/[$,]/g, ''))));
const descending = (xs) => xs.every((x, i) => i === 0 || xs[i - 1] >= x);

test('the reconciliation of a company with 50,000 payments shows at once and pages each category', async (t) => {
  const { base, page, pageErrors } = await openWorkbench(t, 'qv-recon-', 15000, prepare);
  await page.goto(base + '/');
  await page.waitForFunction((name) => document.getElementById('company-select').value === name, COMPANY);

  await t.test('totals, counts per category and the first page of all categories', async () => {
    const started = Date.now();
    await nav(page, 'Reconciliation');
    await waitForText(page, '#recon-range', 'showing 1–50 of 21,667');
    t.diagnostic(`reconciliation view shown ${Date.now() - started} ms after the click`);
    assert.equal(await textOf(page, '#recon-bank'), '45000 / 45000');
    assert.deepEqual(await page.locator('#recon-cats button').allTextContents(),
      ['All (21,667)', 'Payment not on bank statement (5,000)', 'Payment without invoice (16,667)']);
    const rows = await rowsOf(page, '#recon-body tr');
    assert.equal(rows.length, 50);
    assert.ok(descending(amounts(rows)));
  });

  await t.test('one category pages forward and back in amount order', async () => {
    await page.getByRole('button', { name: 'Payment not on bank statement (5,000)' }).click();
    await waitForText(page, '#recon-range', 'showing 1–50 of 5,000');
    const first = await rowsOf(page, '#recon-body tr');
    assert.ok(first.every((r) => r[0] === 'Payment not on bank statement'));
    assert.ok(descending(amounts(first)));
    assert.equal(await page.locator('#recon-prev').isDisabled(), true);

    await page.getByRole('button', { name: 'Next →' }).click();
    await waitForText(page, '#recon-range', 'showing 51–100 of 5,000');
    const second = await rowsOf(page, '#recon-body tr');
    assert.ok(amounts(second)[0] <= amounts(first).at(-1));
    assert.equal(second.filter((r) => first.some((f) => f[1] === r[1] && f[2] === r[2])).length, 0);

    await page.getByRole('button', { name: '← Previous' }).click();
    await waitForText(page, '#recon-range', 'showing 1–50 of 5,000');
    assert.deepEqual(await rowsOf(page, '#recon-body tr'), first);
    assert.equal(await page.locator('#recon-cats button[aria-pressed="true"]').textContent(),
      'Payment not on bank statement (5,000)');
  });

  assert.deepEqual(pageErrors, []);
});
