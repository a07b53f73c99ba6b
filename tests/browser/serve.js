// The built qv serving a fresh database, and headless Chromium on it, for the browser walks.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

const { chromium, CHROMIUM } = require('./chromium.js');

const QV = path.resolve(process.argv[2] || process.env.QV_BIN || 'build/qv');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); }).on('error', reject);
  });
}

async function startServer(dir) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const child = spawn(QV, ['serve', '--db', path.join(dir, 'quarvel.db'), '--addr', `127.0.0.1:${port}`],
    { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: dir } });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`qv serve exited with ${child.exitCode}: ${output}`);
    try {
      if (await get(base + '/') === 200) break;
    } catch (e) { /* not listening yet */ }
    if (Date.now() > deadline) { child.kill(); throw new Error(`qv serve did not answer: ${output}`); }
    await new Promise((r) => setTimeout(r, 100));
  }
  return { base, child };
}

async function waitForText(page, selector, expected, timeout = 15000) {
  try {
    await page.waitForFunction(([sel, want]) => {
      const node = document.querySelector(sel);
      return !!node && !node.closest('[hidden]') && node.textContent.includes(want);
    }, [selector, expected], { timeout });
  } catch (e) {
    const actual = await page.evaluate((sel) => {
      const node = document.querySelector(sel);
      return node ? node.textContent : '(no element)';
    }, selector);
    throw new Error(`waiting for ${selector} to contain ${JSON.stringify(expected)}; it shows ${JSON.stringify(actual)}`);
  }
}

const textOf = (page, selector) => page.locator(selector).textContent();
// The texts of each row's cells; check-box columns hold no text and are left out.
const rowsOf = (page, selector) => page.locator(selector).evaluateAll(
  (rows) => rows.map((r) => Array.from(r.children).filter((c) => !c.classList.contains('pick-cell'))
    .map((c) => c.textContent.trim())));

async function nav(page, name) {
  await page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
}

function launch(dir) {
  return chromium.launchPersistentContext(path.join(dir, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync']
  });
}

// A server on a fresh database and a browser page on it, both gone when t ends.
// prepare(dir), when given, runs before the server starts (the database is dir/quarvel.db).
async function openWorkbench(t, prefix, timeout, prepare) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  if (prepare) await prepare(dir);
  const { base, child } = await startServer(dir);
  const context = await launch(dir);
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(timeout);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  // The server's Content-Security-Policy blocks inline scripts and styles: the browser says so here.
  page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) pageErrors.push(m.text());
  });
  t.after(async () => {
    await context.close().catch(() => {});
    child.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { dir, base, page, pageErrors };
}

module.exports = { QV, startServer, waitForText, textOf, rowsOf, nav, launch, openWorkbench };
