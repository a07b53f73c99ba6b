// The corpus reader on fuzzed invoices.csv, payments.csv and truth.json
// (separated by zero bytes): records and truth, or the reader's own error.
#include "fuzz/fuzz.h"
#include "store/store.h"
#include "util/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = qv::fuzz::split(qv::fuzz::bytes(data, size), '\0', 3);
  const auto dir = qv::fuzz::scratch() / "corpus";
  std::filesystem::create_directories(dir);
  qv::util::writeFile((dir / "invoices.csv").string(), parts[0], 0600);
  qv::util::writeFile((dir / "payments.csv").string(), parts[1], 0600);
  if (parts[2].empty()) {
    std::filesystem::remove(dir / "truth.json");
  } else {
    qv::util::writeFile((dir / "truth.json").string(), parts[2], 0600);
  }
  try {
    const auto [corpus, truth] = qv::store::ReadCorpus(dir.string());
    // What was read writes and reads back equal, text with carriage returns aside.
    const auto again = qv::fuzz::scratch() / "again";
    qv::store::WriteCorpus(again.string(), corpus, truth);
    const auto back = qv::store::ReadCorpus(again.string());
    if (std::string_view(data ? reinterpret_cast<const char*>(data) : "", size).find('\r') ==
        std::string_view::npos) {
      FUZZ_CHECK(back.first.Invoices == corpus.Invoices && back.first.Payments == corpus.Payments);
      FUZZ_CHECK(back.second == truth);
    }
  } catch (const qv::util::Error&) {
  }
  return 0;
}
