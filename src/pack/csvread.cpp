// Reading the pack's CSV files record by record, each record within
// kMaxRecordBytes, so no file makes the check hold much more than its text.
#include <algorithm>

#include "pack/internal.h"
#include "pack/pack.h"
#include "util/csvlines.h"

namespace qv::pack {

void forEachRecord(std::string_view csv,
                   const std::function<void(const util::CsvRecord&, int)>& row, size_t maxRecord) {
  // The reader sees at most maxRecord bytes from the record it starts on, so
  // its copies of a record's fields stay within that; a record the window
  // cuts off is read again from its start in the next window.
  util::CsvRecord rec;
  util::CsvLineReader::mark at{};
  for (;;) {
    const size_t end = std::min(csv.size(), at.pos + maxRecord);
    const bool last = end == csv.size();
    const size_t start = at.pos;
    const auto tooLong = [&](int linesBefore) {
      return util::Error("record on line " + std::to_string(linesBefore + 1) + " is longer than " +
                         std::to_string(maxRecord) + " bytes");
    };
    util::CsvLineReader reader(csv.substr(0, end), {}, ',');
    reader.seek(at);
    for (;;) {
      const util::CsvLineReader::mark before = reader.here();
      bool got = false;
      int line = 0;
      try {
        got = reader.next(rec, line);
      } catch (const util::Error&) {
        // Out of data inside a quoted field is the window's doing, not the file's.
        if (last || reader.here().pos < end) throw;
        if (before.pos == start) throw tooLong(before.line);
        at = before;
        break;
      }
      if (!got) {
        if (last) return;
        // Only blank lines were left in the window.
        at = before.pos == start ? reader.here() : before;
        break;
      }
      // Ended inside the window, or at its end on a line's end: whole.
      const size_t pos = reader.here().pos;
      if (!last && pos == end && csv[end - 1] != '\n') {
        if (before.pos == start) throw tooLong(before.line);
        at = before;
        break;
      }
      row(rec, line);
    }
  }
}

}  // namespace qv::pack
