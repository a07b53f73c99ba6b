// The rows an import batch replaced, kept as they stood so that undoing the
// batch can put them back. Each record kind's table <table> has a companion
// <table>_replaced with the same columns plus replaced_by, the batch that
// replaced the row; its import_id is the batch the row belonged to before.
// Only replaced rows are kept, and undo removes a batch's kept rows.
#pragma once

#include <string>
#include <string_view>

#include "imp/kinds.h"

namespace qv::db::detail {

inline std::string replacedTable(std::string_view table) {
  return std::string(table) + "_replaced";
}

// "id, company_id, import_id, <the kind's other columns>", prefix before each name.
template <class R, size_t N>
std::string storedColumns(const imp::RecordKind<R, N>& kind, std::string_view prefix = {}) {
  std::string cols;
  const auto add = [&](std::string_view name) {
    if (!cols.empty()) cols += ", ";
    cols += prefix;
    cols += name;
  };
  add("id");
  add("company_id");
  add("import_id");
  for (size_t f = 1; f < N; ++f) add(kind.Fields[f].Column);
  return cols;
}

}  // namespace qv::db::detail
