// Requests to the local server's JSON API.
import { $, enc, showBanner, text } from './dom.js';
import { state } from './state.js';

/**
 * A view that shows one answer of the server: its error banner is "<name>-error".
 * @typedef {object} View
 * @property {string} name
 * @property {(data: Record<string, unknown>) => void} render
 * @property {() => void} blank
 */

// Resolves to the answer's JSON object; fails with the server's error text, or "HTTP <status>"
// when the answer carries none. A body that is not JSON counts as an empty object.
/** @param {string} path @param {RequestInit} [options] */
export function request(path, options) {
  return fetch(path, options).then((res) => res.text().then((raw) => {
    let body;
    try { body = JSON.parse(raw); } catch { body = {}; }
    if (body === null || typeof body !== 'object') body = {};
    if (!res.ok) throw new Error(body.error ? text(body.error) : 'HTTP ' + res.status);
    return body;
  }));
}

/** @param {string} path @param {unknown} value */
export function postJSON(path, value) {
  return request(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(value)
  });
}

// Answers that arrive after a newer request of the same kind was sent are dropped.
/** @type {Record<string, number>} */
const latest = {};
/** @param {string} name @returns {() => boolean} */
function fresh(name) {
  const ticket = (latest[name] || 0) + 1;
  latest[name] = ticket;
  return () => latest[name] === ticket;
}

// Loads the data of a view ({name, render, blank}) and renders it. A failed load blanks the view
// and shows the error in its banner "<name>-error", so nothing stale stays on screen. Resolves
// to false when a newer load of the same view overtook this one.
/** @param {View} view @param {string} path @returns {Promise<boolean>} */
export function load(view, path) {
  const ok = fresh(view.name);
  const alert = $(view.name + '-error');
  return request(path).then((data) => {
    if (!ok()) return false;
    alert.hidden = true;
    view.render(data);
    return true;
  }, (e) => {
    if (!ok()) return false;
    view.blank();
    showBanner(alert, true, e.message);
    return true;
  });
}

// The load of a view ({name, render, blank}) of the current company's data, from the address
// pathOf(company URL-encoded). With no company there is nothing to load, and nothing to resolve to.
/**
 * @param {View} view
 * @param {(company: string) => string} pathOf
 * @returns {() => Promise<boolean | void>}
 */
export function companyLoad(view, pathOf) {
  return () => (state.company ? load(view, pathOf(enc(state.company))) : Promise.resolve());
}
