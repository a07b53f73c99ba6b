// The words the page uses for the server's codes.
import { el, text } from './dom.js';

export const RULE_TEXTS = {
  INV_EXACT: 'Same invoice number (after normalisation)',
  INV_EDIT1: 'Invoice numbers differ by a single character — a likely typo',
  INV_EDIT2: 'Invoice numbers differ by two characters',
  AMT_EXACT: 'Amounts are identical',
  AMT_TAX_RELATION: 'Amounts differ by exactly a tax rate — one is gross, the other net of tax',
  DATE_SAME_DAY: 'Same date',
  DATE_WITHIN_WEEK: 'Dates fall within the same week',
  DATE_WITHIN_45D: 'Dates fall within 45 days',
  VENDOR_NAME_VARIANT: 'Vendor name is written differently (e.g. Ltd vs Limited)',
  GROUP_OVERPAID_VS_REGISTER: 'Total paid against this invoice exceeds the invoiced amount',
  RECURRING_GUARD: 'Looks like a recurring billing series (score reduced)',
  INVALID_IBAN: 'The IBAN fails its check digits — mistyped or made up, so it was not compared',
  SHARED_BANK_ACCOUNT: 'One bank account is held by vendor records with different names',
  SHARED_TAX_ID: 'One tax id is held by vendor records with different names',
  LOOKALIKE_VENDOR: 'Vendor records under different ids whose names are the same once normalised',
  BANK_CHANGED_BEFORE_PAYMENT: 'A payment went out within 30 days after the vendor’s bank details changed',
  PAYEE_NOT_IN_MASTER: 'Payments to a payee that matches no vendor record'
};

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
