// Text cells of the pack's CSV files: inert in a spreadsheet, and reversible.
#include "pack/internal.h"

namespace qv::pack {

namespace {

// The apostrophe that marks the guard; text that starts with it is guarded
// too, so that reading takes exactly one off.
constexpr char kGuard = '\'';

}  // namespace

std::string cell(std::string_view text) {
  std::string out;
  if (util::StartsFormula(text) || (!text.empty() && text.front() == kGuard)) {
    out.reserve(text.size() + 1);
    out += kGuard;
  }
  out += text;
  return out;
}

std::string_view cellText(std::string_view written) {
  if (!written.empty() && written.front() == kGuard) written.remove_prefix(1);
  return written;
}

}  // namespace qv::pack
