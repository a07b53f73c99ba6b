// Page building blocks. Text from the server only ever enters the page through text nodes,
// so a vendor called "<b>" shows as those characters and never as markup.

/**
 * What can be disabled while its request is in flight.
 * @typedef {HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement} Control
 */

/**
 * What el() and setContent() put into a node: texts (absent values and false put nothing) and
 * nodes, in lists to any depth. The list is spelt as its shape: a type alias cannot name an
 * array of itself here.
 * @typedef {Node | string | number | boolean | null | undefined |
 *   {readonly length: number, readonly [i: number]: Content}} Content
 */

/**
 * el()'s properties: className and dataset set those; every other one is an attribute.
 * @typedef {{className?: string, dataset?: Record<string, string>,
 *   [attribute: string]: string | number | Record<string, string> | undefined}} Props
 */

/** @param {string} id @returns {HTMLElement} */
export function $(id) { return document.getElementById(id); }

// The page's own controls by id, typed as index.html makes them; an absent one is null.
/** @param {string} id @returns {HTMLInputElement} */
export function $input(id) { return /** @type {HTMLInputElement} */ ($(id)); }
/** @param {string} id @returns {HTMLSelectElement} */
export function $select(id) { return /** @type {HTMLSelectElement} */ ($(id)); }
/** @param {string} id @returns {HTMLTextAreaElement} */
export function $textarea(id) { return /** @type {HTMLTextAreaElement} */ ($(id)); }
/** @param {string} id @returns {HTMLButtonElement} */
export function $button(id) { return /** @type {HTMLButtonElement} */ ($(id)); }

// The page's elements (or buttons) that match a selector.
/** @param {string} selector @returns {NodeListOf<HTMLElement>} */
export function $all(selector) { return document.querySelectorAll(selector); }
/** @param {string} selector @returns {NodeListOf<HTMLButtonElement>} */
export function $buttons(selector) { return document.querySelectorAll(selector); }

// An absent value shows as empty text.
/** @param {unknown} v @returns {string} */
export function text(v) { return v === null || v === undefined ? '' : String(v); }

// The items of an answer's list, as the server wrote them; anything else has none.
/** @param {unknown} v */
export function list(v) { return Array.isArray(v) ? v : []; }

/** @param {unknown} v @returns {string} */
export function enc(v) { return encodeURIComponent(text(v)); }

/** @param {Node} node @param {Content} child */
export function append(node, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) { child.forEach((c) => append(node, c)); return; }
  node.appendChild(child instanceof Node ? child : document.createTextNode(text(child)));
}

// el('td', {className: 'num'}, 'a', someNode, ...): strings become text nodes.
/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Props | null} [props]
 * @param {...Content} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.entries(props || {}).forEach(([k, v]) => {
    if (k === 'className') node.className = String(v);
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else node.setAttribute(k, String(v));
  });
  append(node, children);
  return node;
}

/** @param {string} id @param {unknown} v */
export function setText(id, v) { $(id).textContent = text(v); }

/** @param {Node} node */
export function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

// Empties the nodes with these ids.
/** @param {...string} ids */
export function clearAll(...ids) { ids.forEach((id) => clear($(id))); }

// Writes one text into every node with these ids.
/** @param {unknown} v @param {...string} ids */
export function setAll(v, ...ids) { ids.forEach((id) => setText(id, v)); }

// A figure of a card: it never wraps inside itself, so long ones are set smaller (and cut short
// with an ellipsis when even that is too wide); the whole value is in its tooltip.
/** @param {string} id @param {unknown} v */
export function setFigure(id, v) {
  const node = $(id);
  const t = moneyText(v);
  node.textContent = t;
  node.title = t;
  node.dataset.size = t.length > 14 ? 'long' : t.length > 10 ? 'mid' : '';
}

/** @param {unknown} v @param {...string} ids */
export function setFigures(v, ...ids) { ids.forEach((id) => setFigure(id, v)); }

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A stored UTC time stamp (2026-12-15T10:38:00Z) in the user's local time: 15 Dec 2026 10:38.
// Any other text is shown as it is.
/** @param {unknown} stamp @returns {string} */
export function localTime(stamp) {
  const t = text(stamp);
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(t)) return t;
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return t;
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear() + ' ' + two(d.getHours()) + ':' +
    two(d.getMinutes());
}

// Fills a list or table body with one node per item, or with the node `none` when there are no items.
/**
 * @template T
 * @param {string} id
 * @param {T[]} items
 * @param {(item: T) => Node} build
 * @param {Node} [none]
 */
export function fill(id, items, build, none) {
  const node = $(id);
  clear(node);
  if (!items.length && none) node.appendChild(none);
  items.forEach((item) => node.appendChild(build(item)));
}

// Replaces what node shows with content (texts and nodes).
/** @param {Node} node @param {Content} content */
export function setContent(node, content) {
  clear(node);
  append(node, content);
}

/** @param {HTMLElement} node @param {boolean} isError @param {Content} content */
export function showBanner(node, isError, content) {
  setContent(node, content);
  node.classList.toggle('error', !!isError);
  node.hidden = false;
}

/** @param {boolean} isError @param {Content} content @returns {HTMLDivElement} */
export function banner(isError, content) {
  const node = el('div', { className: 'banner', role: isError ? 'alert' : 'status' });
  showBanner(node, isError, content);
  return node;
}

// Cents as the page shows money, the minus before the dollar sign: 123456 → $1,234.56, -5000 → -$50.00.
/** @param {unknown} cents @returns {string} */
export function centsFmt(cents) {
  const n = Number(cents) || 0;
  const digits = (Math.abs(n) / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return (n < 0 ? '-$' : '$') + digits;
}

// The API's money text ($-1,234.56) as the page shows money (-$1,234.56); other texts unchanged.
/** @param {unknown} v @returns {string} */
export function moneyText(v) {
  const t = text(v);
  return t.startsWith('$-') ? '-$' + t.slice(2) : t;
}

// Enables a control, or disables it with the reason as its tooltip.
/** @param {Control} control @param {string} reason */
export function allow(control, reason) {
  control.disabled = !!reason;
  if (reason) control.title = reason;
  else control.removeAttribute('title');
}

// Keeps controls disabled while their request is in flight, so a double click sends once.
// Resolves to what work resolved to, or at once to nothing when a control was already busy.
/**
 * @template T
 * @param {Control | Control[]} controls
 * @param {() => Promise<T>} work
 * @returns {Promise<T | void>}
 */
export function busy(controls, work) {
  const all = /** @type {Control[]} */ ([]).concat(controls);
  if (all.some((c) => c.disabled)) return Promise.resolve();
  all.forEach((c) => { c.disabled = true; });
  const done = () => all.forEach((c) => { c.disabled = false; });
  return work().finally(done);
}
