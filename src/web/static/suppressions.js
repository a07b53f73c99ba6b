// Suppressions: the pairs and vendors left out of the company's audits, each with its note, who
// and when, and "Lift" to bring it back; below, the whole trail of suppressing and lifting.
import { companyLoad, postJSON } from './api.js';
import { $, busy, clearAll, el, fill, list, showBanner, text } from './dom.js';
import { state } from './state.js';

/** @type {Record<string, string>} */
const KINDS = { pair: 'Pair', vendor: 'Vendor' };

function what(s) {
  return s.kind === 'pair' ? text(s.recordKind) + ' ' + text(s.a) + ' ↔ ' + text(s.b) : text(s.label);
}

export function render(d) {
  const active = list(d.active);
  $('suppressions-empty').hidden = active.length > 0;
  fill('suppressions-body', active, (s) => {
    const lift = el('button', { type: 'button', className: 'btn btn-small' }, 'Lift');
    lift.addEventListener('click', (ev) => liftOne(ev, s.id));
    return el('tr', null, el('td', null, KINDS[s.kind] || text(s.kind)), el('td', null, what(s)),
      el('td', null, s.note), el('td', null, s.who), el('td', { className: 'nowrap' }, s.at), el('td', null, lift));
  });
  fill('suppressions-trail', list(d.trail), (s) => el('li', null,
    el('div', null, el('strong', null, s.action === 'lift' ? 'Lifted' : 'Suppressed'), ' ', what(s),
      s.note ? ' — ' + text(s.note) : ''),
    el('div', { className: 'hist-at muted' }, text(s.at) + (s.who ? ' · ' + text(s.who) : ''))),
  el('li', { className: 'muted' }, 'Nothing suppressed yet.'));
}

export function blank() {
  $('suppressions-empty').hidden = true;
  clearAll('suppressions-body', 'suppressions-trail');
}

export const load = companyLoad({ name: 'suppressions', render, blank },
  (company) => '/api/suppressions?company=' + company);

/** @param {MouseEvent} ev @param {number} id */
function liftOne(ev, id) {
  const msg = $('suppressions-msg');
  return busy([/** @type {HTMLButtonElement} */ (ev.currentTarget)], () => postJSON('/api/suppressions/lift', { company: state.company, id }).then(() => {
    showBanner(msg, false, 'Lifted: it is checked again from the next audit on.');
    return load();
  }, (e) => showBanner(msg, true, e.message)));
}
