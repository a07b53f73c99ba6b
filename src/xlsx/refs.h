// XML escaping and cell references, shared by the workbook writer and reader.
#pragma once

#include <string>
#include <string_view>

#include "xlsx/xlsx.h"

namespace qv::xlsx {

// Escaping for XML text and attribute values (&, <, >, ").
std::string xmlEsc(std::string_view s);
// Column letters of a column number from 1: 1 → A, 27 → AA.
std::string colRef(int n);
// Column position from 0 of a cell reference (AB12 → 27); -1 when it does not
// begin with an uppercase letter. Positions past the last worksheet column
// saturate at kMaxColumns, so a long run of letters cannot overflow.
int colIndex(std::string_view ref);

}  // namespace qv::xlsx
