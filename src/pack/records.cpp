// Records as CSV files, one per kind, with the stored column names: written
// from the store's records and read back for the check, both through the
// kinds' descriptors.
#include "imp/kinds.h"
#include "pack/internal.h"
#include "pack/pack.h"
#include "util/csv.h"
#include "util/text.h"

namespace qv::pack {

namespace {

// The writer and the reader's header test both take their columns from here, in the order of
// kind.Fields. Renaming or reordering a column therefore makes ReadRecordsCsv refuse files written
// before the change.
template <class R, size_t N>
util::CsvRecord header(const imp::RecordKind<R, N>& kind) {
  util::CsvRecord h;
  for (const auto& f : kind.Fields) h.emplace_back(f.Column);
  return h;
}

}  // namespace

// Verify cuts the kind back out of such a path by the lengths of the prefix and suffix, so these
// must change together with it.
std::string RecordsPath(const std::string& kind) { return "records/" + kind + ".csv"; }

std::string RecordsCsv(const imp::Result& records, const std::string& kind) {
  std::string out;
  imp::WithKind(kind, [&](const auto& k) {
    util::writeCsvRecord(out, header(k));
    util::CsvRecord row(k.Fields.size());
    for (const auto& r : records.*k.Rows) {
      for (size_t f = 0; f < k.Fields.size(); ++f) {
        const auto& field = k.Fields[f];
        // A null Cents pointer marks a text field.
        row[f] = field.Cents ? std::to_string(r.*field.Cents) : cell(r.*field.Text);
      }
      util::writeCsvRecord(out, row);
    }
  });
  return out;
}

// Rows are appended to the kind's list in out as they are read. When a later line throws, the rows
// before it stay there, and the caller has to drop them, as Verify does.
void ReadRecordsCsv(const std::string& csv, const std::string& kind, imp::Result& out,
                    Cells cells) {
  const std::string path = RecordsPath(kind);
  imp::WithKind(kind, [&](const auto& k) {
    using R = typename std::decay_t<decltype(k)>::Record;
    const util::CsvRecord want = header(k);
    auto& list = out.*k.Rows;
    bool first = true;
    try {
      forEachRecord(csv, [&](const util::CsvRecord& row, int line) {
        if (first) {
          first = false;
          if (row != want) throw util::Error("header does not name the columns of " + kind);
          return;
        }
        const std::string at = "line " + std::to_string(line) + ": ";
        if (row.size() != want.size())
          throw util::Error(at + std::to_string(row.size()) + " fields, the header names " +
                            std::to_string(want.size()));
        R r{};
        for (size_t f = 0; f < k.Fields.size(); ++f) {
          const auto& field = k.Fields[f];
          if (!field.Cents) {
            // Without Cells::Text the cell is kept as written, guard included, so that it can be
            // compared with members.csv before unguard runs.
            r.*field.Text = cells == Cells::Text ? cellText(row[f]) : std::string_view(row[f]);
            continue;
          }
          const auto cents = util::parseInt64(row[f]);
          if (!cents) throw util::Error(at + field.Column + " is no whole number of cents");
          r.*field.Cents = *cents;
        }
        list.push_back(std::move(r));
      });
    } catch (const util::Error& e) {
      util::rethrowWith(path, e);
    }
    // A text without any record does not reach the callback. This throw lies outside the try, so
    // it adds the path itself.
    if (first) throw util::Error(path + ": header does not name the columns of " + kind);
  });
}

void unguard(imp::Result& records) {
  imp::ForEachKind([&](const auto& k) {
    for (auto& r : records.*k.Rows) {
      for (const auto& field : k.Fields) {
        if (field.Cents) continue;
        std::string& text = r.*field.Text;
        // The guard sits at the front, so the bytes cellText leaves out are erased there: 5 bytes
        // against 4 erases the first.
        const size_t guard = text.size() - cellText(text).size();
        if (guard) text.erase(0, guard);
      }
    }
  });
}

}  // namespace qv::pack
