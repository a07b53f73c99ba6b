// Page building blocks. Text from the server only ever enters the page through text nodes,
// so a vendor called "<b>" shows as those characters and never as markup.

export function $(id) { return document.getElementById(id); }

// An absent value shows as empty text.
export function text(v) { return v === null || v === undefined ? '' : String(v); }

export function list(v) { return Array.isArray(v) ? v : []; }

export function enc(v) { return encodeURIComponent(text(v)); }

export function append(node, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) { child.forEach((c) => append(node, c)); return; }
  node.appendChild(child instanceof Node ? child : document.createTextNode(text(child)));
}

// el('td', {className: 'num'}, 'a', someNode, ...): strings become text nodes.
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.entries(props || {}).forEach(([k, v]) => {
    if (k === 'className') node.className = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else node.setAttribute(k, v);
  });
  append(node, children);
  return node;
}

export function setText(id, v) { $(id).textContent = text(v); }

export function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

// Empties the nodes with these ids.
export function clearAll(...ids) { ids.forEach((id) => clear($(id))); }

// Writes one text into every node with these ids.
export function setAll(v, ...ids) { ids.forEach((id) => setText(id, v)); }

// A figure of a card: it never wraps inside itself, so long ones are set smaller (and cut short
// with an ellipsis when even that is too wide); the whole value is in its tooltip.
export function setFigure(id, v) {
  const node = $(id);
  const t = moneyText(v);
  node.textContent = t;
  node.title = t;
  node.dataset.size = t.length > 14 ? 'long' : t.length > 10 ? 'mid' : '';
}

export function setFigures(v, ...ids) { ids.forEach((id) => setFigure(id, v)); }

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A stored UTC time stamp (2026-12-15T10:38:00Z) in the user's local time: 15 Dec 2026 10:38.
// Any other text is shown as it is.
export function localTime(stamp) {
  const t = text(stamp);
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(t)) return t;
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return t;
  const two = (n) => String(n).padStart(2, '0');
  return d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear() + ' ' + two(d.getHours()) + ':' +
    two(d.getMinutes());
}

// Fills a list or table body with one node per item, or with the node `none` when there are no items.
export function fill(id, items, build, none) {
  const node = $(id);
  clear(node);
  if (!items.length && none) node.appendChild(none);
  items.forEach((item) => node.appendChild(build(item)));
}

// Replaces what node shows with content (texts and nodes).
export function setContent(node, content) {
  clear(node);
  append(node, content);
}

export function showBanner(node, isError, content) {
  setContent(node, content);
  node.classList.toggle('error', !!isError);
  node.hidden = false;
}

export function banner(isError, content) {
  const node = el('div', { className: 'banner', role: isError ? 'alert' : 'status' });
  showBanner(node, isError, content);
  return node;
}

// Cents as the page shows money, the minus before the dollar sign: 123456 → $1,234.56, -5000 → -$50.00.
export function centsFmt(cents) {
  const n = Number(cents) || 0;
  const digits = (Math.abs(n) / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return (n < 0 ? '-$' : '$') + digits;
}

// The API's money text ($-1,234.56) as the page shows money (-$1,234.56); other texts unchanged.
export function moneyText(v) {
  const t = text(v);
  return t.startsWith('$-') ? '-$' + t.slice(2) : t;
}

// Enables a control, or disables it with the reason as its tooltip.
export function allow(control, reason) {
  control.disabled = !!reason;
  if (reason) control.title = reason;
  else control.removeAttribute('title');
}

// Keeps controls disabled while their request is in flight, so a double click sends once.
export function busy(controls, work) {
  controls = [].concat(controls);
  if (controls.some((c) => c.disabled)) return Promise.resolve();
  controls.forEach((c) => { c.disabled = true; });
  const done = () => controls.forEach((c) => { c.disabled = false; });
  return work().finally(done);
}
