// The browser the tests drive: Debian's Chromium through playwright-core from the lockfile.
'use strict';

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.error('playwright-core is missing: run `npm ci` in the repository root');
  process.exit(1);
}

module.exports = { chromium, CHROMIUM: process.env.QV_CHROMIUM || '/usr/bin/chromium' };
