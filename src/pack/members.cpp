// The columns of members.csv and the record kind of each finding's members.
#include <algorithm>

#include "imp/kinds.h"
#include "pack/internal.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::pack {

namespace {

// The leading columns, then the columns of the kinds in kMemberKinds that
// held(kind) lets in.
template <class Held>
MemberColumns columnsOf(std::vector<std::string> leading, Held held) {
  MemberColumns c;
  c.Header = std::move(leading);
  const size_t records = c.Header.size();
  c.Cols.resize(std::size(kMemberKinds));
  imp::ForEachKind([&](const auto& k) {
    const size_t kind = memberKindIndex(k.Name);
    if (kind == std::string_view::npos || !held(k.Name)) return;
    for (const auto& f : k.Fields) {
      // Kinds share a column where they share its name (id, vendor, date, ...).
      const auto it =
          std::find(c.Header.begin() + std::ptrdiff_t(records), c.Header.end(), f.Column);
      c.Cols[kind].push_back(size_t(it - c.Header.begin()));
      if (it == c.Header.end()) c.Header.emplace_back(f.Column);
    }
  });
  return c;
}

}  // namespace

const MemberColumns& memberColumns() {
  static const MemberColumns columns = columnsOf({"finding_id", "kind", "group_key", "record_kind"},
                                                 [](std::string_view) { return true; });
  return columns;
}

const MemberColumns& previousMemberColumns() {
  static const MemberColumns columns = [] {
    MemberColumns c = columnsOf({"finding_id", "kind", "group_key"}, [](std::string_view kind) {
      return kind == "invoices" || kind == "payments";
    });
    c.RecordKind = MemberColumns::kKind;
    c.Guarded = false;
    return c;
  }();
  return columns;
}

size_t memberKindIndex(std::string_view kind) {
  const auto it = std::find(std::begin(kMemberKinds), std::end(kMemberKinds), kind);
  return it == std::end(kMemberKinds) ? std::string_view::npos
                                      : size_t(it - std::begin(kMemberKinds));
}

std::string_view memberKind(std::string_view findingKind, std::string_view rule, size_t i) {
  if (findingKind != "vendors") return findingKind;
  if (rule == vendorcheck::kPayeeNotInMaster) return "payments";
  if (rule == vendorcheck::kBankChangedBeforePayment) return i == 0 ? "vendors" : "payments";
  return "vendors";
}

}  // namespace qv::pack
