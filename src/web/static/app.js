// Quarvel workbench: the page shell. Each view module renders its own part of the page from the
// local server's JSON API; this one wires them together and switches between them.
import * as cashapp from './cashapp.js';
import * as companies from './companies.js';
import * as dashboard from './dashboard.js';
import * as detail from './detail.js';
import * as findings from './findings.js';
import * as glossary from './glossary.js';
import * as home from './home.js';
import * as recon from './recon.js';
import * as suppressions from './suppressions.js';
import * as wizard from './wizard.js';
import { $, $buttons } from './dom.js';

// View name → what showing it reloads; the detail view loads nothing when shown.
/** @type {Record<string, () => unknown>} */
const VIEWS = {
  home: home.load,
  dashboard: dashboard.load,
  import: wizard.show,
  findings: findings.load,
  detail: () => {},
  recon: recon.load,
  cashapp: cashapp.load,
  suppressions: suppressions.load
};
let currentView = 'home';

/** @param {string} name */
function showView(name) {
  currentView = name;
  $buttons('.nav-btn').forEach((b) => {
    const on = b.dataset.view === name;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  });
  Object.keys(VIEWS).forEach((v) => { $('view-' + v).hidden = v !== name; });
  VIEWS[name]();
}

// A company chosen on the home opens on its dashboard.
/** @param {string} name */
function openCompany(name) {
  companies.choose(name);
  showView('dashboard');
}

glossary.start();
$buttons('.nav-btn').forEach((b) => b.addEventListener('click', () => showView(b.dataset.view)));
companies.start(() => {
  dashboard.load();
  if (currentView === 'findings') findings.load();
  if (currentView === 'suppressions') suppressions.load();
  if (currentView === 'import') wizard.show();
}, () => {
  if (currentView === 'home') home.load();
}, openCompany);
home.start(openCompany);
dashboard.start(showView);
findings.start((id) => detail.open(id, true));
detail.start(showView);
wizard.start(() => companies.load().then(wizard.show));
recon.start();
cashapp.start();
companies.load();
