// A streaming XML reader for the parts of an imported workbook. It is fed in
// chunks and holds at most one tag and one chunk, so the memory a part costs
// does not grow with its size; callers keep only what they need.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::xlsx {

// Local name of a possibly prefixed XML name ("x:row" → "row").
std::string_view localName(std::string_view name);

struct XmlAttr {
  std::string name;   // as written, prefix included
  std::string value;  // entities decoded, tab and line breaks as blanks
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // depth counts from 1 for the document element.
  virtual void start(std::string_view local, const std::vector<XmlAttr>& attrs, int depth) = 0;
  virtual void end(int depth) = 0;
  // Character data directly inside the element at depth, entities decoded and
  // line ends normalised to line feeds; one run may arrive in several pieces.
  virtual void text(std::string_view piece, int depth) = 0;
};

// Fills buf with up to cap bytes and returns how many; 0 at the end.
using XmlSource = std::function<size_t(char* buf, size_t cap)>;

// Reads one document from src and reports it to h. Throws util::Error
// "<what>: <problem> at offset <n>" for text that is not well-formed.
// Content after the document element is not read.
void scanXml(const XmlSource& src, XmlHandler& h, std::string_view what);

// Longest start tag, and deepest element nesting, that scanXml accepts.
inline constexpr size_t kMaxXmlTagBytes = size_t{1} << 20;
inline constexpr int kMaxXmlDepth = 256;

}  // namespace qv::xlsx
