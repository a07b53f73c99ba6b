// The CSV reader with a chosen separator that also tells where each record starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/check.h"
#include "util/csv.h"

namespace qv::util {

// Reads the records of data one at a time, as readCsvLines does. The data
// must outlive the reader.
class CsvLineReader {
 public:
  CsvLineReader(std::string_view data, const CsvOptions& opts, char delimiter)
      : data_(data), opts_(opts), delimiter_(delimiter) {}
  // The next record into rec, whose strings are overwritten in place and
  // whose size becomes the record's, and the line it starts on; false at the
  // end. Throws Error as readCsvLines does (opts.sameFieldCount aside).
  bool next(CsvRecord& rec, int& line);
  // Takes each field of a record as it is read, in order.
  class FieldSink {
   public:
    virtual void field(std::string_view f) = 0;

   protected:
    ~FieldSink() = default;
  };
  // next, with the fields handed to sink rather than kept in a record.
  bool next(FieldSink& sink, int& line);

  // Where the reader stands between records, to read on from there later;
  // seek takes only marks of this reader's data.
  struct mark {
    size_t pos = 0;
    int line = 0;  // lines read before pos
  };
  mark here() const { return {pos_, lineNo_}; }
  void seek(mark m) {
    QV_DCHECK(m.pos <= data_.size());
    pos_ = m.pos;
    lineNo_ = m.line;
  }

 private:
  // Every line handed out ends in "\n" (CRLF folded) unless it is the last
  // one without a terminator.
  bool nextLine(std::string_view& line);
  // The next record's fields to put, one call each; false at the end.
  template <class Put>
  bool read(Put& put, int& recLine);
  [[noreturn]] void tooLarge(size_t bound, const char* what) const;
  std::string_view data_;
  CsvOptions opts_;
  char delimiter_;
  size_t pos_ = 0;
  int lineNo_ = 0;
  size_t recStart_ = 0;  // where the record being read starts, and its line
  int recLine_ = 0;
  std::string buf_, field_;
};

// readCsv splitting at delimiter (never trimmed as white space); when lines is
// given it receives the line each record starts on, counted from 1.
std::vector<CsvRecord> readCsvLines(std::string_view data, const CsvOptions& opts, char delimiter,
                                    std::vector<int>* lines);

}  // namespace qv::util
