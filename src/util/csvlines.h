// The CSV reader with a chosen separator that also tells where each record starts.
#pragma once

#include <string_view>
#include <vector>

#include "util/csv.h"

namespace qv::util {

// readCsv splitting at delimiter (never trimmed as white space); when lines is
// given it receives the line each record starts on, counted from 1.
std::vector<CsvRecord> readCsvLines(std::string_view data, const CsvOptions& opts, char delimiter,
                                    std::vector<int>* lines);

}  // namespace qv::util
