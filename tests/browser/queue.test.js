// The findings queue of a real-sized company in headless Chromium against the built qv: 50,450
// payments imported and audited from the command line, then paged, searched, sorted, worked
// through with the keyboard, decided in bulk, undone and exported.
//
//   node tests/browser/queue.test.js path/to/qv
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { QV, waitForText, textOf, rowsOf, nav, openWorkbench } = require('./serve.js');

const COMPANY = 'Big Books';
const PAYMENTS = 50000;
const DUPLICATES = 450;  // every 100th payment entered twice: three pages of findings

// Payments that never resemble each other (distinct amounts, scattered invoice numbers), plus a
// second entry of every 100th one.
function payments() {
  const day = (n) => new Date(Date.UTC(2024, 0, 1) + n * 86400000).toISOString().slice(0, 10);
  const row = (id, i) => {
    const cents = 10000 + i * 7;
    return `${id},${day(i % 360)},Vendor ${i % 997},N${(i * 7919) % 1000003},${(cents / 100).toFixed(2)}`;
  };
  const rows = ['ID,Date,Vendor,Invoice No,Amount'];
  for (let i = 0; i < PAYMENTS; i++) rows.push(row(`P${i}`, i));
  for (let d = 0; d < DUPLICATES; d++) rows.push(row(`D${d}`, d * 100));
  return rows.join('\n') + '\n';
}

function prepare(dir) {
  const db = path.join(dir, 'quarvel.db');
  const file = path.join(dir, 'payments.csv');
  fs.writeFileSync(file, payments());
  execFileSync(QV, ['import', '--db', db, '--company', COMPANY, '--kind', 'payments', '--file', file]);
  execFileSync(QV, ['auditdb', '--db', db, '--company', COMPANY, '--save']);
}

const ids = (page) => page.locator('#findings-body tr').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const cents = (money) => Math.round(Number(money.replace(/[$,]/g, '')) * 100);

test('a queue of a company with 50,000 payments can be worked through to its end', async (t) => {
  const { base, page, pageErrors } = await openWorkbench(t, 'qv-queue-', 15000, prepare);
  await page.goto(base + '/');
  await page.waitForFunction((name) => document.getElementById('company-select').value === name, COMPANY);
  await nav(page, 'Findings queue');
  await waitForText(page, '#findings-count', `${DUPLICATES} findings`);

  await t.test('pages of 200 follow one another without overlap, in amount order', async () => {
    assert.equal(await textOf(page, '#findings-range'), 'showing 1–200 of 450');
    assert.equal(await page.locator('#page-prev').isDisabled(), true);
    const first = await ids(page);
    const lastRisk = cents((await rowsOf(page, '#findings-body tr')).at(-1)[5]);

    await page.getByRole('button', { name: 'Next →' }).click();
    await waitForText(page, '#findings-range', 'showing 201–400 of 450');
    const second = await ids(page);
    assert.equal(second.length, 200);
    assert.equal(second.filter((id) => first.includes(id)).length, 0);
    assert.ok(cents((await rowsOf(page, '#findings-body tr'))[0][5]) <= lastRisk);

    await page.getByRole('button', { name: 'Next →' }).click();
    await waitForText(page, '#findings-range', 'showing 401–450 of 450');
    assert.equal(await page.locator('#page-next').isDisabled(), true);
    await page.getByRole('button', { name: '← Previous' }).click();
    await waitForText(page, '#findings-range', 'showing 201–400 of 450');
    assert.deepEqual(await ids(page), second);
  });

  await t.test('j and k move through page 2 and Enter opens the finding; back keeps the page', async () => {
    const rows = await rowsOf(page, '#findings-body tr');
    const wanted = (await ids(page))[1];
    // Turning the page put the focus on its first row.
    for (const key of ['j', 'j', 'k']) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.closest('tr').dataset.id), wanted);
    assert.equal(await page.locator('#findings-body tr.current').getAttribute('data-id'), wanted);
    await page.keyboard.press('Enter');
    await waitForText(page, '#detail-title', `Payment finding — ${rows[1][0]}`);
    assert.equal(await textOf(page, '#detail-risk'), rows[1][5]);
    assert.equal(await page.locator('#evidence .ev-card').count(), 2);

    await page.getByRole('button', { name: '← Back to queue' }).click();
    await waitForText(page, '#findings-range', 'showing 201–400 of 450');
    await page.waitForFunction((id) => document.activeElement.closest('tr')?.dataset.id === id, wanted);
  });

  await t.test('search and sort narrow and order the whole queue, and an empty page says why', async () => {
    const number = `N${(100 * 7919) % 1000003}`;
    await page.getByPlaceholder('Search vendor or invoice no.').fill(` ${number.toLowerCase()} `);
    await waitForText(page, '#findings-range', 'showing 1–');
    for (const row of await rowsOf(page, '#findings-body tr')) assert.ok(row[1].includes(number), row[1]);
    await page.getByPlaceholder('Search vendor or invoice no.').fill('');
    await waitForText(page, '#findings-range', 'showing 1–200 of 450');

    await page.getByLabel('Sort by').selectOption('vendor');
    await page.waitForFunction(() => {
      const v = Array.from(document.querySelectorAll('#findings-body tr td:nth-child(2)'), (c) => c.textContent);
      return v.length === 200 && v.every((x, i) => i === 0 || v[i - 1].toLowerCase() <= x.toLowerCase());
    });

    await page.getByLabel('Review status').selectOption('confirmed');
    await waitForText(page, '#findings-empty', 'No confirmed findings yet');
    assert.equal(await page.locator('#findings-body tr').count(), 0);
    assert.equal(await textOf(page, '#findings-range'), '');
    await page.getByPlaceholder('Search vendor or invoice no.').fill('nobody at all');
    await waitForText(page, '#findings-empty', 'No findings match “nobody at all”');
  });

  await t.test('a range picked with shift-click is decided at once, undone, and exported', async () => {
    await page.getByLabel('Review status').selectOption('');
    await page.getByPlaceholder('Search vendor or invoice no.').fill('');
    await page.getByLabel('Sort by').selectOption('risk');
    await waitForText(page, '#findings-range', 'showing 1–200 of 450');
    await page.waitForTimeout(500);  // the search box's own reload has come and gone
    const picked = (await ids(page)).slice(2, 7);
    const boxes = page.locator('#findings-body .pick');
    await boxes.nth(2).click();
    await boxes.nth(6).click({ modifiers: ['Shift'] });
    await waitForText(page, '#bulk-count', '5 selected');
    await page.getByLabel('Decision for the selected findings').selectOption('valid');
    await page.getByLabel('Note for the selected findings').fill('standing order');
    await page.getByRole('button', { name: 'Apply to selected' }).click();
    await waitForText(page, '#bulk-msg', 'Decision applied to 5 findings.');
    await page.getByLabel('Review status').selectOption('valid');
    await waitForText(page, '#findings-count', '5 findings');
    assert.deepEqual((await ids(page)).sort(), [...picked].sort());

    await page.locator('#bulk-undo').click();
    await waitForText(page, '#bulk-msg', 'Undone: 5 findings back to their previous decision.');
    await waitForText(page, '#findings-empty', 'No findings marked valid yet');

    // Every finding of the view, across pages, then one decision for all 450.
    await page.getByLabel('Review status').selectOption('pending');
    await waitForText(page, '#findings-range', 'showing 1–200 of 450');
    await page.locator('#findings-body .pick').first().click();
    await page.getByRole('button', { name: 'Select all 450 matching the filter' }).click();
    await waitForText(page, '#bulk-count', '450 selected');
    await page.getByLabel('Decision for the selected findings').selectOption('vendor_contact');
    await page.getByRole('button', { name: 'Apply to selected' }).click();
    await waitForText(page, '#bulk-msg', 'Decision applied to 450 findings.');
    await waitForText(page, '#findings-empty', 'No pending findings');

    await page.getByLabel('Review status').selectOption('vendor_contact');
    await waitForText(page, '#findings-count', '450 findings');
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export CSV' }).click()]);
    assert.equal(download.suggestedFilename(), 'quarvel-queue-Big-Books.csv');
    const lines = fs.readFileSync(await download.path(), 'utf8').trim().split('\n');
    assert.equal(lines[0], 'Finding,Kind,Status,Score,Rules,Member,Vendor,Invoice no.,Date,Amount,Last decision,Note');
    assert.equal(lines.length, 1 + 2 * DUPLICATES);  // two member records per finding
    const first = (await ids(page))[0];
    assert.ok(lines[1].startsWith(first + ',payments,Needs vendor contact,95,'), lines[1]);
  });

  assert.deepEqual(pageErrors, []);
});
