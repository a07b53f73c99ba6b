/*
 * Hands small documents to scanXml in pieces of a chosen size and checks what comes back. scan()
 * supplies the bytes and returns the Recorder's log of events; errorOf() wraps it and returns the
 * error text instead. Because the log joins the pieces of a text run, one document must give the
 * same log for every piece size. The remaining cases pin the problem and offset reported for
 * malformed text, and the limits on depth and tag length.
 */
#include "xlsx/xmlscan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "util/error.h"

namespace qv::xlsx {
namespace {

// Writes every event as one line, joining the pieces of a text run.
class Recorder : public XmlHandler {
 public:
  std::string log;
  void start(std::string_view local, const std::vector<XmlAttr>& attrs, int depth) override {
    // Pending text goes out before the tag is logged, otherwise it would appear after an event
    // that it preceded.
    flush();
    log += std::to_string(depth) + "<" + std::string(local);
    for (const auto& a : attrs) log += " " + a.name + "=[" + a.value + "]";
    log += "\n";
  }
  void end(int depth) override {
    flush();
    log += std::to_string(depth) + ">\n";
  }
  void text(std::string_view piece, int depth) override {
    textDepth_ = depth;
    text_ += piece;
  }
  void flush() {
    if (!text_.empty()) log += std::to_string(textDepth_) + " [" + text_ + "]\n";
    text_.clear();
  }

 private:
  std::string text_;
  int textDepth_ = 0;
};

// Scans doc handed over in pieces of `chunk` bytes.
std::string scan(const std::string& doc, size_t chunk) {
  size_t at = 0;
  const XmlSource src = [&](char* buf, size_t cap) {
    // With a larger cap, a 7-byte document in pieces of 5 yields 5, 2 and then 0, and that 0 is
    // what tells the scanner the data has ended.
    const size_t n = std::min({cap, chunk, doc.size() - at});
    std::memcpy(buf, doc.data() + at, n);
    at += n;
    return n;
  };
  Recorder r;
  scanXml(src, r, "part");
  r.flush();
  return r.log;
}

// Returns the empty string when the scan succeeds, so a malformed document that is accepted fails
// the comparison.
std::string errorOf(const std::string& doc, size_t chunk = 3) {
  try {
    scan(doc, chunk);
  } catch (const util::Error& e) {
    return e.what();
  }
  return "";
}

TEST(XmlScan, EventsDoNotDependOnHowTheDataArrives) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!DOCTYPE x [ <!ENTITY e \"]>\"> ]><!-- a > comment "
      "-->"
      "<x:root xmlns:x=\"u\" a='1 &amp; 2' b=\"t\tab\">one &lt;&#65;&#x42;&bogus; &amp\r\ntwo"
      "<x:c/><![CDATA[<raw> & ]]]]><d e = \"&quot;>\" >in</d >tail</x:root> trailing <junk";
  // The CDATA section closes at the last two of its four brackets; the other two are text, and the
  // third one in the log is the Recorder's own.
  const std::string want =
      "1<root xmlns:x=[u] a=[1 & 2] b=[t ab]\n"
      "1 [one <AB&bogus; &amp\ntwo]\n"
      "2<c\n2>\n"
      "1 [<raw> & ]]]\n"
      "2<d e=[\">]\n2 [in]\n2>\n"
      "1 [tail]\n"
      "1>\n";
  EXPECT_EQ(scan(doc, 1 << 20), want);
  for (size_t chunk : {1, 2, 5, 13}) EXPECT_EQ(scan(doc, chunk), want) << chunk;
}

TEST(XmlScan, MalformedTextIsRefusedWithItsPlace) {
  const struct {
    std::string doc, error;
  } cases[] = {
      {"", "part: no document element found at offset 0"},
      {"<a><b></a>", "part: start-end tags mismatch at offset 6"},
      {"<a><b>", "part: unexpected end of data: <b> is not closed at offset 6"},
      {"<a x=1/>", "part: error parsing attribute at offset 0"},
      {"<a x=\"1\"y=\"2\"/>", "part: error parsing attribute at offset 0"},
      {"<a><!-- open", "part: unexpected end of data at offset 10"},
      {"< a/>", "part: error parsing start element tag at offset 0"},
      {"<a><!DOCTYPE a></a>", "part: unexpected markup at offset 3"},
      {"\xFF\xFE<\0a\0/\0>\0", "part: text that is not UTF-8 at offset 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.doc), c.error) << c.doc;

  std::string deep;
  // The <= opens 257 elements, one more than the limit.
  for (int i = 0; i <= kMaxXmlDepth; ++i) deep += "<a>";
  EXPECT_THAT(errorOf(deep), ::testing::StartsWith("part: elements nested deeper than 256"));
  // The value alone fills the limit, so the whole tag exceeds it. Larger pieces avoid some 350,000
  // reads of three bytes.
  EXPECT_THAT(errorOf("<a b=\"" + std::string(kMaxXmlTagBytes, 'x') + "\"/>", 65536),
              ::testing::StartsWith("part: tag longer than 1048576 bytes"));
}

}  // namespace
}  // namespace qv::xlsx
