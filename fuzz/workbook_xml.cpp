// The workbook reader on a well-formed archive whose worksheet and shared
// strings are fuzzed XML (the two separated by a zero byte).
#include <zip.h>

#include "fuzz/fuzz.h"
#include "util/error.h"
#include "xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = qv::fuzz::split(qv::fuzz::bytes(data, size), '\0', 2);
  const std::string path = (qv::fuzz::scratch() / "parts.xlsx").string();
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) abort();
  // Stored, not deflated: the reader is under test, not the compressor.
  const auto add = [&](const char* name, const std::string& data) {
    const zip_int64_t i =
        zip_file_add(z, name, zip_source_buffer(z, data.data(), data.size(), 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  };
  add("xl/worksheets/sheet1.xml", parts[0]);
  if (!parts[1].empty()) add("xl/sharedStrings.xml", parts[1]);
  if (zip_close(z) != 0) abort();
  try {
    size_t cells = 0;
    for (const auto& row : qv::xlsx::ReadFirstSheet(path)) cells += row.size();
    FUZZ_CHECK(cells <= qv::xlsx::kMaxCells);
  } catch (const qv::util::Error&) {
  }
  return 0;
}
