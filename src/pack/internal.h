// Shared between building and checking a pack.
#pragma once

#include <string>
#include <vector>

#include "util/json_fwd.h"

namespace qv::pack {

// The rules and thresholds the audit and the reconciliation run by.
util::Json ruleTable();
// Columns of members.csv: the finding, then every column of the finding kinds' records.
std::vector<std::string> membersHeader();

}  // namespace qv::pack
