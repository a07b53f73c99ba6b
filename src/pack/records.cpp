// Records as CSV files, one per kind, with the stored column names: written
// from the store's records and read back for the check, both through the
// kinds' descriptors.
#include "imp/kinds.h"
#include "pack/pack.h"
#include "util/csv.h"
#include "util/text.h"

namespace qv::pack {

namespace {

// Columns in the order of the kind's fields; writer and reader both use it, so they agree on the
// layout.
template <class R, size_t N>
util::CsvRecord header(const imp::RecordKind<R, N>& kind) {
  util::CsvRecord h;
  for (const auto& f : kind.Fields) h.emplace_back(f.Column);
  return h;
}

}  // namespace

std::string RecordsPath(const std::string& kind) { return "records/" + kind + ".csv"; }

// A kind without records still gives its header line, which the reader demands.
std::string RecordsCsv(const imp::Result& records, const std::string& kind) {
  std::string out;
  imp::WithKind(kind, [&](const auto& k) {
    util::writeCsvRecord(out, header(k));
    util::CsvRecord row(k.Fields.size());
    for (const auto& r : records.*k.Rows) {
      for (size_t f = 0; f < k.Fields.size(); ++f) {
        const auto& field = k.Fields[f];
        // A set Cents pointer marks an amount column; where it is null the field is text.
        row[f] = field.Cents ? std::to_string(r.*field.Cents) : r.*field.Text;
      }
      util::writeCsvRecord(out, row);
    }
  });
  return out;
}

// Appends to the kind's list in out; records read before a bad value stay there when it throws.
void ReadRecordsCsv(const std::string& csv, const std::string& kind, imp::Result& out) {
  const std::string path = RecordsPath(kind);
  std::vector<util::CsvRecord> rows;
  try {
    rows = util::readCsv(csv, util::CsvOptions{});
  } catch (const std::exception& e) {
    util::rethrowWith(path, e);
  }
  imp::WithKind(kind, [&](const auto& k) {
    using R = typename std::decay_t<decltype(k)>::Record;
    // Names and order must both match, since the cells below are taken by position. A file without
    // even a header is refused too.
    if (rows.empty() || rows[0] != header(k)) throw util::Error(path + ": header does not name the columns of " + kind);
    auto& list = out.*k.Rows;
    for (size_t i = 1; i < rows.size(); ++i) {
      R r{};
      for (size_t f = 0; f < k.Fields.size(); ++f) {
        const auto& field = k.Fields[f];
        if (!field.Cents) {
          r.*field.Text = rows[i][f];
          continue;
        }
        const auto cents = util::parseInt64(rows[i][f]);
        if (!cents)
          throw util::Error(path + ": line " + std::to_string(i + 1) + ": " + field.Column +
                            " is no whole number of cents");
        r.*field.Cents = *cents;
      }
      list.push_back(std::move(r));
    }
  });
}

}  // namespace qv::pack
