// The columns of members.csv and the record kind of each finding's members.
#include <algorithm>

#include "imp/kinds.h"
#include "pack/internal.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::pack {

const MemberColumns& memberColumns() {
  static const MemberColumns columns = [] {
    MemberColumns c;
    c.Header = {"finding_id", "kind", "group_key", "record_kind"};
    c.Cols.resize(std::size(kMemberKinds));
    imp::ForEachKind([&](const auto& k) {
      const size_t kind = memberKindIndex(k.Name);
      if (kind == std::string_view::npos) return;
      for (const auto& f : k.Fields) {
        // Kinds share a column where they share its name (id, vendor, date, ...).
        const auto it = std::find(c.Header.begin() + MemberColumns::kRecordKind + 1, c.Header.end(), f.Column);
        c.Cols[kind].push_back(size_t(it - c.Header.begin()));
        if (it == c.Header.end()) c.Header.emplace_back(f.Column);
      }
    });
    return c;
  }();
  return columns;
}

size_t memberKindIndex(std::string_view kind) {
  const auto it = std::find(std::begin(kMemberKinds), std::end(kMemberKinds), kind);
  return it == std::end(kMemberKinds) ? std::string_view::npos : size_t(it - std::begin(kMemberKinds));
}

std::string_view memberKind(std::string_view findingKind, std::string_view rule, size_t i) {
  if (findingKind != "vendors") return findingKind;
  if (rule == vendorcheck::kPayeeNotInMaster) return "payments";
  if (rule == vendorcheck::kBankChangedBeforePayment) return i == 0 ? "vendors" : "payments";
  return "vendors";
}

}  // namespace qv::pack
