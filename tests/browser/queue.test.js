// The findings queue of a real-sized company in headless Chromium against the built qv: 50,450
// payments imported and audited from the command line, then paged, searched, sorted and worked
// through with the keyboard.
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
      const v = Array.from(document.querySelectorAll('#findings-body tr td:first-child'), (c) => c.textContent);
      return v.length === 200 && v.every((x, i) => i === 0 || v[i - 1].toLowerCase() <= x.toLowerCase());
    });

    await page.getByLabel('Review status').selectOption('confirmed');
    await waitForText(page, '#findings-empty', 'No confirmed findings yet');
    assert.equal(await page.locator('#findings-body tr').count(), 0);
    assert.equal(await textOf(page, '#findings-range'), '');
    await page.getByPlaceholder('Search vendor or invoice no.').fill('nobody at all');
    await waitForText(page, '#findings-empty', 'No findings match “nobody at all”');
  });

  assert.deepEqual(pageErrors, []);
});
