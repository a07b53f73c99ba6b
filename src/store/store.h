// Corpus directories: invoices.csv, payments.csv, truth.json and findings files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace qv::store {

// Creates dir (and parents) and writes invoices.csv, payments.csv and truth.json.
void WriteCorpus(const std::string& dir, const model::Corpus& c, const model::Truth& t);
// Reads the three files back; a missing truth.json gives an empty truth.
std::pair<model::Corpus, model::Truth> ReadCorpus(const std::string& dir);
// The same records read in place, for the audits; the truth file is checked
// as ReadCorpus checks it, and not kept.
model::CorpusText ReadCorpusText(const std::string& dir);
// Writes vendors.csv and truth-vendors.json into dir (which must exist).
void WriteVendors(const std::string& dir, const std::vector<model::Vendor>& vendors,
                  const model::Truth& truth);
// Reads them back; nullopt when the corpus has no vendors.csv.
std::optional<std::pair<std::vector<model::Vendor>, model::Truth>> ReadVendors(
    const std::string& dir);
// Writes one Findings as indented JSON to path.
void WriteFindings(const std::string& path, const model::Findings& f);

}  // namespace qv::store
