// Import wizard: upload an export, check or correct the column mapping, confirm the import.
import { companyLoad, postJSON, request } from './api.js';
import { $, $button, $input, $select, banner, busy, clear, el, fill, list, showBanner, text } from './dom.js';
import { state } from './state.js';
import * as dashboard from './dashboard.js';
import { term } from './glossary.js';

// Display order of the mapping rows and the key each one sets.
const MAPPING_ROLES = [
  ['Vendor *', 'vendor'],
  ['Invoice number *', 'invoice_no'],
  ['Date *', 'date'],
  ['Amount *', 'amount'],
  ['Record ID', 'id'],
  ['Method / type', 'method']
];
// The vendor master fills other roles.
const VENDOR_ROLES = [
  ['Vendor ID *', 'id'],
  ['Vendor name *', 'vendor'],
  ['Bank account / IBAN', 'bank_account'],
  ['Routing / sort code', 'routing'],
  ['Tax ID', 'tax_id'],
  ['Address', 'address'],
  ['Email', 'email'],
  ['Bank details changed at', 'date']
];

// The last successful preview, which the confirmation refers to.
let previewToken = '';
let previewHeaders = [];
let previewRoles = MAPPING_ROLES;

// Reads the chosen file again with a sheet or header row picked in the preview; as the button's
// own click handler it is given the click, which picks nothing.
/** @param {Record<string, string> | Event} [choices] */
function previewImport(choices) {
  const area = $('preview-area');
  const input = $input('imp-file');
  const file = input.files && input.files[0];
  if (!file) {
    clear(area);
    area.appendChild(banner(true, 'Choose a file first.'));
    return;
  }
  const form = new FormData();
  form.append('file', file, file.name);
  form.append('company', state.company);
  form.append('kind', $select('imp-kind').value);
  const roles = $select('imp-kind').value === 'vendors' ? VENDOR_ROLES : MAPPING_ROLES;
  form.append('preset', $select('imp-preset').value);
  Object.entries(choices && !(choices instanceof Event) ? choices : {}).forEach(([k, v]) => form.append(k, v));

  busy([$button('imp-preview')], () => {
    clear(area);
    clear($('import-result'));
    area.appendChild(el('p', { className: 'muted' }, 'Reading file…'));
    return request('/api/import/preview', { method: 'POST', body: form }).then((d) => render(d, roles), (e) => {
      clear(area);
      area.appendChild(banner(true, e.message));
    });
  });
}

// Shows a preview answer: the mapping warning, one choice list per column role, the first rows.
export function render(d, roles = MAPPING_ROLES) {
  previewToken = text(d.token);
  previewRoles = roles;
  previewHeaders = list(d.headers).map(text);
  const headers = previewHeaders;
  const mapping = d.mapping || {};
  const area = $('preview-area');
  clear(area);

  const partly = d.ok === false;
  if (partly) {
    area.appendChild(banner(true, ['Could not map these columns automatically: ',
      el('strong', null, list(d.missing).map(text).join(', ')),
      '. Assign them with the dropdowns below, then confirm.']));
    area.appendChild(missingHelp(list(d.missing), d.tried || {}));
  }
  // An automatic mapping that left columns open is only part of the mapping.
  const source = partly ? text(d.source).replace(/^Auto-mapped /, 'Auto-mapped in part ') : text(d.source);
  area.appendChild(el('p', { className: 'preview-line' }, source + ' · ' + text(d.rows) + ' data rows'));
  const notes = [];
  if (d.encoding) notes.push('read as ' + text(d.encoding));
  if (d.delimiter && d.delimiter !== 'comma') notes.push(text(d.delimiter) + '-separated');
  if (notes.length) area.appendChild(el('p', { className: 'muted reading-notes' }, notes.join(' · ')));

  // Where the table is: the workbook tab and the row that heads it.
  const sheets = list(d.sheets).map(text);
  const where = [];
  if (sheets.length > 1) {
    const sheet = el('select', { id: 'imp-sheet' }, sheets.map((n, i) => el('option', { value: String(i + 1) }, n)));
    sheet.value = String(Math.max(1, sheets.indexOf(text(d.sheet)) + 1));
    sheet.addEventListener('change', () => previewImport({ sheet: sheet.value }));
    where.push(el('div', { className: 'field' }, el('label', { for: 'imp-sheet' }, 'Sheet'), sheet));
  }
  const headerRow = el('input', { id: 'imp-header-row', type: 'number', min: '1', value: text(d.headerRow || 1) });
  headerRow.addEventListener('change', () => {
    /** @type {Record<string, string>} */
    const choices = { headerRow: headerRow.value };
    const sheet = $select('imp-sheet');
    if (sheet) choices.sheet = sheet.value;
    previewImport(choices);
  });
  where.push(el('div', { className: 'field' }, el('label', { for: 'imp-header-row' }, 'Header row'), headerRow));
  area.appendChild(el('div', { className: 'form-grid table-place' }, where));
  // A header such as "Amount (cents)" says how the amounts are written.
  if (d.amountUnit === 'cents' || d.amountUnit === 'dollars') $select('imp-unit').value = d.amountUnit;

  area.appendChild(el('h3', null, 'Column mapping'));
  area.appendChild(el('div', { className: 'mapping-grid' }, roles.map(([name, key]) => {
    const id = 'map-' + key;
    const sel = el('select', { id: id, className: 'map-select', dataset: { role: key } },
      el('option', { value: '-1' }, '— not mapped —'),
      headers.map((h, i) => el('option', { value: String(i) }, (i + 1) + '. ' + h)));
    const want = Number(mapping[key]);
    sel.value = Number.isInteger(want) && want >= 0 && want < headers.length ? String(want) : '-1';
    return el('div', { className: 'field' }, el('label', { for: id }, name), sel);
  })));

  area.appendChild(el('h3', null, 'First rows'));
  const head = el('tr', null, headers.map((h) => el('th', { scope: 'col' }, h)));
  const body = el('tbody', null, list(d.sample).map((r) => el('tr', null, list(r).map((c) => el('td', null, c)))));
  area.appendChild(el('div', { className: 'table-wrap' },
    el('table', { className: 'table sample-table' }, el('thead', null, head), body)));

  const profile = el('input', { id: 'imp-profile', type: 'text', placeholder: 'Save mapping as profile (optional)',
    'aria-label': 'Save mapping as profile (optional)' });
  const confirm = el('button', { id: 'imp-confirm', type: 'button', className: 'btn primary' }, 'Confirm import');
  confirm.addEventListener('click', confirmImport);
  area.appendChild(el('div', { className: 'confirm-row' }, profile, confirm));
}

// For each required column that was not found: its name as the form shows it, and the header
// texts the automatic mapping looked for.
function missingHelp(missing, tried) {
  const names = Object.fromEntries(MAPPING_ROLES.map(([name, key]) => [key, name.replace(/ \*$/, '')]));
  return el('ul', { className: 'lines missing-help' }, missing.map((role) => {
    const words = list(tried[role]).map(text);
    return el('li', null, el('strong', null, names[role] || text(role)), ': no column header matched. ',
      words.length ? 'Headers looked for (ignoring case, spaces and punctuation): ' + words.join(', ') + '.' : '');
  }));
}

function confirmImport() {
  // The six base roles always go; unshown ones as not mapped.
  const mapping = { id: -1, vendor: -1, invoice_no: -1, date: -1, amount: -1, method: -1 };
  previewRoles.forEach(([, k]) => {
    const sel = $select('map-' + k);
    const v = sel ? parseInt(sel.value, 10) : -1;
    mapping[k] = isNaN(v) ? -1 : v;
  });
  const out = $('import-result');
  busy([$button('imp-confirm')], () => postJSON('/api/import/confirm', {
    token: previewToken,
    mapping: mapping,
    saveProfile: $input('imp-profile').value.trim(),
    amountUnit: $select('imp-unit').value,
    dateOrder: $select('imp-date-order').value
  }).then((r) => {
    renderResult(r);
    dashboard.load();
    loadImports();
  }, (e) => {
    clear(out);
    // The server names the rule; the accountant needs to know what to do about it.
    const incomplete = /^mapping is incomplete/.test(e.message);
    out.appendChild(banner(true, incomplete
      ? ['A required column is not assigned: choose a column for each field marked * that these records need, ' +
        'then confirm again. ', el('span', { className: 'muted' }, '(' + e.message + ')')]
      : e.message));
  }));
}

// Shows a confirmation answer: the counts, and the first rejected rows with their reasons.
export function renderResult(r) {
  const out = $('import-result');
  clear(out);
  const rejects = list(r.rejected);
  const parts = ['Import complete: ', el('strong', null, text(r.stored) + ' rows stored')];
  if (r.new !== undefined) parts.push(' (' + text(r.new) + ' new, ' + text(r.replaced) + ' replaced existing ones)');
  parts.push(', ' + String(rejects.length) + ' rejected, ' + text(r.skippedEmpty) + ' empty rows skipped');
  if (Number(r.skippedTotals)) parts.push(', ' + text(r.skippedTotals) + ' totals lines skipped');
  if (Number(r.ambiguousDates)) {
    parts.push(', ' + text(r.ambiguousDates) + ' ', term('ambiguous slash-dates', 'ambiguous-date'),
      ' read as ' + (r.dateOrder === 'dmy' ? 'DD/MM' : 'MM/DD'));
  }
  if (r.profileSaved) parts.push(' · profile saved as “' + text(r.profileSaved) + '”');
  parts.push('.');
  out.appendChild(banner(false, parts));
  if (r.dateOrderReason) out.appendChild(el('p', { className: 'muted date-order' }, 'Slash dates: ' + text(r.dateOrderReason) + '.'));
  if (rejects.length) {
    out.appendChild(el('div', { className: 'card rejects' }, el('h2', null, 'Rejected rows'),
      el('ul', { className: 'lines' }, rejects.slice(0, 25).map((j) =>
        el('li', null, 'Row ' + text(j.Row) + ': ' + text(j.Field) + ' = “' + text(j.Value) + '” — ' + text(j.Reason))))));
  }
}

// The company's import batches, each with an Undo that asks first; undone ones stay listed.
export function renderImports(d) {
  fill('imports-body', list(d.imports), (b) => {
    let action;
    if (b.undoneAt) {
      action = el('span', { className: 'muted' }, 'Undone ' + text(b.undoneAt));
    } else {
      action = el('button', { type: 'button', className: 'btn btn-small' }, 'Undo');
      action.addEventListener('click', () => undoImport(b, action));
    }
    return el('tr', null, el('td', null, text(b.id)), el('td', null, text(b.file)), el('td', null, text(b.kind)),
      el('td', null, text(b.importedAt)), el('td', null, text(b.stored)), el('td', null, text(b.rejected)),
      el('td', null, action));
  }, el('tr', null, el('td', { colSpan: 7, className: 'muted' }, 'No imports yet.')));
}

export const loadImports = companyLoad({ name: 'imports', render: renderImports, blank: () => clear($('imports-body')) },
  (company) => '/api/imports?company=' + company);

function undoImport(b, button) {
  const question = 'Undo import #' + text(b.id) + ' (' + text(b.file) + ')? Its records that no later import ' +
    'replaced are removed, and records it replaced are put back as they were. Audit findings and decisions are kept.';
  if (!window.confirm(question)) return;
  const out = $('undo-result');
  busy([button], () => postJSON('/api/import/undo', { company: state.company, id: b.id }).then((r) => {
    clear(out);
    let said = 'Import #' + text(r.id) + ' undone: ' + text(r.removed) + ' records removed';
    if (r.restored > 0) said += ', ' + text(r.restored) + ' of them put back as they were before it';
    if (r.replacedKept === false) said += '; records it replaced cannot be put back: it was imported before they were kept';
    out.appendChild(banner(false, said + '.'));
    dashboard.load();
    return loadImports();
  }, (e) => {
    clear(out);
    out.appendChild(banner(true, e.message));
  }));
}

// Deleting the company takes its name typed again.
/** @param {SubmitEvent} ev @param {() => unknown} companyDeleted */
function deleteCompany(ev, companyDeleted) {
  ev.preventDefault();
  const field = $input('delete-company-name');
  const name = state.company;
  if (!name || field.value !== name) return;
  busy([$button('delete-company')], () => postJSON('/api/company/delete', { name: name, confirm: field.value }).then((r) => {
    $('delete-company-error').hidden = true;
    // Said after the page has moved on to the next company, which clears the old notices.
    return Promise.resolve(companyDeleted()).then(() => $('delete-company-result').appendChild(banner(false,
      'Company “' + text(r.deleted) + '” deleted: ' + text(r.records) + ' records, ' + text(r.imports) + ' imports, ' +
      text(r.runs) + ' audit runs and ' + text(r.decisions) + ' decisions removed.')));
  }, (e) => showBanner($('delete-company-error'), true, e.message)));
}

// Called when the import view is shown or another company is chosen.
export function show() {
  $input('delete-company-name').value = '';
  $button('delete-company').disabled = true;
  clear($('undo-result'));
  clear($('delete-company-result'));
  $('delete-company-error').hidden = true;
  // With no company left, the last one's imports must not linger.
  if (!state.company) renderImports({ imports: [] });
  return loadImports();
}

// companyDeleted() is called after the current company was deleted.
/** @param {() => unknown} companyDeleted */
export function start(companyDeleted) {
  $('imp-preview').addEventListener('click', previewImport);
  const field = $input('delete-company-name');
  field.addEventListener('input', () => { $button('delete-company').disabled = !state.company || field.value !== state.company; });
  $('delete-company-form').addEventListener('submit', (ev) => deleteCompany(ev, companyDeleted));
}
