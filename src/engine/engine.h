// Duplicate detection: scores pairs of payments or invoices by fixed rules,
// finds candidate pairs by blocking keys, skips recurring series and
// instalments, groups pairs and checks payments against the invoice register.
#pragma once

#include "engine/rules.h"
#include "model/model.h"

namespace qv::engine {

// Adding a pair rule: one row in RuleTable (engine/rules.h) at the place it
// fires, its enumerator in the same place of `rule`, and the test that makes
// it fire in scorePair (engine/score.cpp), next to its category's rules. The
// workbench's and the reports' sentences, the evidence pack's rule list and
// the codes' order follow from the table; a new category goes in Category.

// Adding a blocking key (records sharing it become candidate pairs):
// 1. Add a row to kPasses in engine/passes.h: a name, a hash of keyParts
//    under a tag no other row uses, the equality of two records' keys, and
//    groupUse::pairs. The blocker gives every row a grouper, a pass and a
//    task; buckets over 400 records are skipped as too common.
// 2. If the key needs a part keyParts lacks, add the part there and work it
//    out once per record in blocker::add (engine/block.cpp).
// 3. Rows list their pairs in table order, a pair at its first sight: put
//    the row last, so that only the pairs it brings are new.
// 4. Test it in group_test.cpp: two records sharing only the new key pair.

// Minimum score of a reported pair, and the score of an overpaid-group pair.
inline constexpr int kMinScore = 70;
inline constexpr int kOverpaidScore = RuleTable[size_t(rule::GROUP_OVERPAID_VS_REGISTER)].Points;

// Audits corpus.Payments with corpus.Invoices as the register: likely
// duplicate payments, payments of one invoice that together exceed it, and
// the number of payments that match no register entry.
model::Findings AuditPayments(const model::Corpus& corpus);
// The same for a corpus read in place.
model::Findings AuditPayments(const model::CorpusText& corpus);
// Audits corpus.Invoices for likely duplicates; Payments are ignored.
model::Findings AuditInvoices(const model::Corpus& corpus);

// Both audits of one corpus, normalising each invoice once; the findings are
// those of AuditPayments and AuditInvoices, whatever the threads. threads:
// how many to use; 0 for as many as the process has cores, up to three
// (more cost more than they bring on the big corpus).
struct Audits {
  model::Findings Payments, Invoices;
};
Audits AuditAll(const model::Corpus& corpus, unsigned threads = 0);
// The same for a corpus read in place.
Audits AuditAll(const model::CorpusText& corpus, unsigned threads = 0);

}  // namespace qv::engine
