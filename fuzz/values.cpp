// Amount and date parsers: any text gives a value or the parser's own error.
#include "fuzz/fuzz.h"
#include "imp/imp.h"
#include "util/date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(qv::fuzz::bytes(data, size));
  for (const char* unit : {"dollars", "cents"}) {
    try {
      qv::imp::ParseAmount(s, unit);
    } catch (const qv::util::Error&) {
    }
  }
  try {
    const auto d = qv::imp::ParseDate(s);
    // A date that was read is a canonical date that reads as itself.
    if (!d.date.empty()) {
      const auto day = qv::util::parseDate(d.date);
      FUZZ_CHECK(day && qv::util::formatDate(*day) == d.date);
    }
  } catch (const qv::util::Error&) {
  }
  if (const auto day = qv::util::parseDate(s))
    FUZZ_CHECK(qv::util::parseDate(qv::util::formatDate(*day)) == day);
  return 0;
}
