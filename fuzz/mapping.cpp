// Mapping text (--map) and mapping JSON; a mapping survives its JSON form.
#include "fuzz/fuzz.h"
#include "imp/imp.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(qv::fuzz::bytes(data, size));
  try {
    const auto m = qv::imp::ParseMappingSpec(s);
    FUZZ_CHECK(qv::imp::mappingFromJson(qv::imp::toJson(m)) == m);
  } catch (const qv::util::Error&) {
  }
  const auto j = qv::util::Json::parse(s, nullptr, false);
  if (j.is_discarded()) return 0;
  std::string err;
  // The same JSON is read twice: given err, the reader reports problems there; without it, it
  // throws. Both must agree: equal mappings and an empty err, or an exception and a filled err.
  const auto lenient = qv::imp::mappingFromJson(j, &err);
  try {
    FUZZ_CHECK(qv::imp::mappingFromJson(j) == lenient && err.empty());
  } catch (const qv::util::Error&) {
    FUZZ_CHECK(!err.empty());
  }
  return 0;
}
