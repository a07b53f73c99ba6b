// The pack's JSON members read for the check: parsed within bounds and held
// to the shape this program writes, so a fault names the file and the field.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace qv::pack {

struct ManifestFile {
  std::string Name, Sha256;
};
// What the check uses of manifest.json.
struct Manifest {
  std::vector<ManifestFile> Files;
  std::map<std::string, uint64_t> Records;  // per kind
  uint64_t Decisions = 0;
  util::Json Rules = util::Json::object();
};
// Throws util::Error "not a pack: manifest.json: <field> is not <what>" (or
// names the fault in the JSON text).
Manifest ReadManifest(std::string_view text);

// What the check uses of findings.json: the run (an object) and the findings
// (an array of objects, each with a text groupKey).
struct StoredFindings {
  util::Json Run, Findings;
};
// Throws util::Error "findings.json: <field> is not <what>".
StoredFindings ReadFindings(std::string_view text);

// The first rule of a stored finding's first pair; empty when it has none.
std::string firstRule(const util::Json& finding);
// A JSON value for a problem line: its text, cut short past a few hundred bytes.
std::string shown(const util::Json& j);

}  // namespace qv::pack
