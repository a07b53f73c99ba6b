// The workbook reader on raw bytes taken for an .xlsx file.
#include "fuzz/fuzz.h"
#include "util/file.h"
#include "xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (qv::fuzz::scratch() / "in.xlsx").string();
  qv::util::writeFile(path, qv::fuzz::bytes(data, size), 0600);
  try {
    for (const auto& row : qv::xlsx::ReadFirstSheet(path))
      FUZZ_CHECK(row.size() <= qv::xlsx::kMaxColumns);
  } catch (const qv::util::Error&) {
  }
  return 0;
}
