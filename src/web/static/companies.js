// The company list of the sidebar: every view shows the data of the company chosen here.
import { load as loadView, postJSON } from './api.js';
import { $, busy, clear, el, list, showBanner, text } from './dom.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';

function setCompany(name) {
  if (name !== state.company) dashboard.hideAuditResult();
  state.company = name;
}

// Fills the list and selects `select` when given and listed, else keeps the current company.
export function render(d, select) {
  const names = list(d.companies);
  const sel = $('company-select');
  const keep = select !== undefined ? select : state.company;
  clear(sel);
  names.forEach((n) => sel.appendChild(el('option', { value: text(n) }, n)));
  if (names.indexOf(keep) >= 0) sel.value = keep;
  setCompany(names.length ? sel.value : '');
  $('first-steps').hidden = names.length > 0;
}

export function load(select) {
  return loadView({
    name: 'companies',
    render: (d) => { render(d, select); dashboard.load(); },
    blank() {} // the list is kept: the names it shows were real when loaded
  }, '/api/companies');
}

function addCompany(ev) {
  ev.preventDefault();
  const field = $('new-company');
  const name = field.value.trim();
  if (!name) return;
  busy([$('add-company')], () => postJSON('/api/companies', { name: name }).then(() => {
    field.value = '';
    return load(name);
  }, (e) => showBanner($('companies-error'), true, e.message)));
}

// The demonstration company is created, audited and chosen in one step.
function loadDemo() {
  const alert = $('demo-error');
  alert.hidden = true;
  busy([$('load-demo')], () => postJSON('/api/demo', {}).then((d) => load(d.company),
    (e) => showBanner(alert, true, e.message)));
}

// companyChanged() is called after another company was chosen.
export function start(companyChanged) {
  $('load-demo').addEventListener('click', loadDemo);
  $('company-select').addEventListener('change', () => {
    setCompany($('company-select').value);
    companyChanged();
  });
  $('add-company-form').addEventListener('submit', addCompany);
}
