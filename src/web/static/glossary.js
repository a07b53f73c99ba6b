// The words of the trade the page uses, each with a short plain explanation shown as a tooltip
// on hover or keyboard focus. Views mark a word with term(); fixed page text carries data-term.
import { $all, el } from './dom.js';

/** @type {Record<string, string>} */
export const GLOSSARY = {
  'at-risk': 'Money at risk: what a group of likely duplicates paid beyond its largest record, or beyond ' +
    'the invoiced amount — what could be recovered if it is a real duplicate.',
  'awaiting-review': 'Findings of the latest audit that nobody has decided yet (status Pending).',
  'confirmed-at-risk': 'Money at risk in findings a reviewer confirmed as duplicates: to be recovered from the vendor.',
  'orphan-payment': 'A payment whose vendor and invoice number match no invoice in the register: money paid ' +
    'without a bill on file.',
  'register': 'The AP register: the supplier invoices on file (the invoices import). Payments are checked ' +
    'against it by vendor and invoice number.',
  'ambiguous-date': 'A slash date such as 03/04/2024 that is a real date either way round (3 April or March 4). ' +
    'Check the order the import used if your export writes day first.',
  'gl-difference': 'GL control total minus the AP subledger balance (invoices minus payments). ' +
    'Zero when the general ledger and the subledger agree.',
  'unmatched-bank': 'A bank statement line with no recorded payment of the same amount within 5 days — ' +
    'possibly a payment nobody recorded.',
  'unapplied-receipt': 'A customer receipt no matching rule could apply to an open AR invoice: someone has ' +
    'to decide where it belongs.'
};

// Gives node the explanation of the term `key` as its tooltip.
/** @template {HTMLElement} E @param {E} node @param {string} key @returns {E} */
export function explain(node, key) {
  node.classList.add('term');
  node.tabIndex = 0;
  node.dataset.tip = GLOSSARY[key];
  node.setAttribute('aria-description', GLOSSARY[key]);
  return node;
}

// The words `words` marked as the glossary term `key`.
/** @param {string} words @param {string} key */
export function term(words, key) {
  return explain(el('span', { dataset: { term: key } }, words), key);
}

// Marks every element of the fixed page text that names a term with data-term.
export function start() {
  $all('[data-term]').forEach((node) => explain(node, node.dataset.term));
}
