// Corpus directories: invoices.csv, payments.csv, truth.json and findings files.
#pragma once

#include <string>
#include <utility>

#include "model/model.h"

namespace qv::store {

// Creates dir (and parents) and writes invoices.csv, payments.csv and truth.json.
void WriteCorpus(const std::string& dir, const model::Corpus& c, const model::Truth& t);
// Reads the three files back; a missing truth.json gives an empty truth.
std::pair<model::Corpus, model::Truth> ReadCorpus(const std::string& dir);
// The same records read in place, for the audits; the truth file is checked
// as ReadCorpus checks it, and not kept.
model::CorpusText ReadCorpusText(const std::string& dir);
// Writes one Findings as indented JSON to path.
void WriteFindings(const std::string& path, const model::Findings& f);

}  // namespace qv::store
