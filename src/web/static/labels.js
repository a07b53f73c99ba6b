// The words the page uses for the server's codes.
import { el, text } from './dom.js';

// Every rule's sentence: the build writes them in from the rule tables (tools/labels_js.cpp).
export const RULE_TEXTS = /** @type {Record<string, string>} */ ({});

// The queue's word for a finding kind.
export const KIND_LABELS = {
  payments: 'Payment',
  invoices: 'Invoice',
  vendors: 'Vendor master'
};

export const STATUS_LABELS = {
  pending: 'Pending',
  confirmed: 'Confirmed duplicate',
  valid: 'Valid',
  vendor_contact: 'Vendor contact'
};

export const CATEGORY_LABELS = {
  payment_without_invoice: 'Payment without invoice',
  unpaid_invoice_aged: 'Unpaid invoice (aged)',
  bank_line_unmatched: 'Bank line unmatched',
  payment_not_on_bank: 'Payment not on bank statement'
};

// A code the table does not know is shown as itself.
/** @param {Record<string, string>} table @param {unknown} code @returns {string} */
export function label(table, code) {
  const key = text(code);
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}

/** @param {unknown} status */
export function pill(status) {
  return el('span', { className: 'pill pill-' + text(status) }, label(STATUS_LABELS, status));
}
