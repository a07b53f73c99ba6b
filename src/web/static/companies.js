// The company list of the sidebar: every view shows the data of the company chosen here.
import { load as loadView, postJSON } from './api.js';
import { $, $button, $buttons, $input, $select, allow, busy, clear, el, list, showBanner, text } from './dom.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';

/** @type {() => void} */
let listed = () => {};
/** @type {(name: string) => void} */
let opened = () => {};

/** @param {string} name */
function setCompany(name) {
  if (name !== state.company) dashboard.hideAuditResult();
  state.company = name;
  $buttons('[data-needs-company]').forEach((b) => allow(b, name ? '' : 'Add or choose a company first.'));
}

// Fills the list and selects `select` when given and listed, else keeps the current company.
/** @param {Record<string, unknown>} d @param {string} [select] */
export function render(d, select) {
  const names = list(d.companies);
  const sel = $select('company-select');
  const keep = select !== undefined ? select : state.company;
  clear(sel);
  names.forEach((n) => sel.appendChild(el('option', { value: text(n) }, n)));
  if (names.indexOf(keep) >= 0) sel.value = keep;
  setCompany(names.length ? sel.value : '');
  $('first-steps').hidden = names.length > 0;
  allow(sel, names.length ? '' : 'No companies yet: add one below.');
}

// Makes a listed company the current one.
/** @param {string} name */
export function choose(name) {
  const sel = $select('company-select');
  if (Array.from(sel.options).some((o) => o.value === name)) {
    sel.value = name;
    setCompany(name);
  }
}

/** @param {string} [select] */
export function load(select) {
  return loadView({
    name: 'companies',
    render: (d) => { render(d, select); dashboard.load(); listed(); },
    blank() {} // the list is kept: the names it shows were real when loaded
  }, '/api/companies');
}

/** @param {SubmitEvent} ev */
function addCompany(ev) {
  ev.preventDefault();
  const field = $input('new-company');
  const name = field.value.trim();
  if (!name) return;
  busy([$button('add-company')], () => postJSON('/api/companies', { name: name }).then(() => {
    field.value = '';
    return load(name);
  }, (e) => showBanner($('companies-error'), true, e.message))).then(nameTyped);
}

// The demonstration company is created, audited and chosen in one step.
function loadDemo() {
  const alert = $('demo-error');
  alert.hidden = true;
  busy([$button('load-demo')], () => postJSON('/api/demo', {}).then((d) => load(d.company).then(() => opened(d.company)),
    (e) => showBanner(alert, true, e.message)));
}

function nameTyped() {
  allow($button('add-company'), $input('new-company').value.trim() ? '' : 'Type a company name first.');
}

// companyChanged() is called after another company was chosen, listChanged() after the list was
// reloaded, and openCompany(name) when the demo company is ready to be looked at.
/** @param {() => void} companyChanged @param {() => void} listChanged @param {(name: string) => void} openCompany */
export function start(companyChanged, listChanged, openCompany) {
  listed = listChanged;
  opened = openCompany;
  $('load-demo').addEventListener('click', loadDemo);
  $('new-company').addEventListener('input', nameTyped);
  nameTyped();
  $('company-select').addEventListener('change', () => {
    setCompany($select('company-select').value);
    companyChanged();
  });
  $('add-company-form').addEventListener('submit', addCompany);
}
