// CSV reader in both dialects; what it reads is written and read back unchanged.
#include "fuzz/fuzz.h"

#include "util/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool importDialect = data[0] & 1;
  const std::string_view text = qv::fuzz::bytes(data + 1, size - 1);
  const qv::util::CsvOptions opts{.trimLeadingSpace = importDialect,
                                  .sameFieldCount = !importDialect};
  std::vector<qv::util::CsvRecord> recs;
  try {
    recs = qv::util::readCsv(text, opts);
  } catch (const qv::util::Error&) {
    return 0;
  }
  // A record of one empty field is written as an empty line, which readers skip.
  std::erase_if(recs, [](const auto& r) { return r.size() == 1 && r[0].empty(); });
  std::string out;
  for (const auto& r : recs) qv::util::writeCsvRecord(out, r);
  const auto back = qv::util::readCsv(
      out, qv::util::CsvOptions{.trimLeadingSpace = false, .sameFieldCount = false});
  // Inside quotes the reader takes a line break written as CR LF for LF, so a field holding CR LF
  // comes back with LF there: the one thing a written record does not keep.
  for (auto& r : recs)
    for (auto& f : r)
      for (size_t at = 0; (at = f.find("\r\n", at)) != std::string::npos;) f.erase(at, 1), ++at;
  FUZZ_CHECK(back == recs);
  return 0;
}
