// Text cells of the pack's CSV files: inert in a spreadsheet, and reversible.
#include "pack/internal.h"

namespace qv::pack {

namespace {

// What a spreadsheet takes as the start of a formula, as the queue export
// guards against, plus the apostrophe that marks the guard.
constexpr std::string_view kGuarded = "=+-@\t\r'";
constexpr char kGuard = '\'';

}  // namespace

std::string cell(std::string_view text) {
  std::string out;
  if (!text.empty() && kGuarded.find(text.front()) != std::string_view::npos) {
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
