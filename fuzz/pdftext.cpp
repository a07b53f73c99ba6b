// Text escaping for PDF strings: the result is plain ASCII in which every
// parenthesis and backslash is escaped, so a string can never end early.
#include "fuzz/fuzz.h"
#include "pdfmini/pdfmini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = qv::fuzz::bytes(data, size);
  const std::string out = qv::pdfmini::escape(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    if (c == '\\') {
      FUZZ_CHECK(i + 1 < out.size());
      const char next = out[++i];
      FUZZ_CHECK(next == '(' || next == ')' || next == '\\' || (next >= '0' && next <= '7'));
    } else {
      FUZZ_CHECK(c != '(' && c != ')');
    }
  }
  const auto lines = qv::pdfmini::Wrap(text, size % 2, 9, 200);
  (void)lines;
  return 0;
}
