/*
 * Scans XML from a byte source in one forward pass and reports element starts, element ends and
 * text to a handler, without building a tree. scanXml() runs a Scanner, whose run() looks at the
 * next bytes and picks the method for that construct. Input arrives only through have(), which may
 * drop consumed bytes and move the buffer, so views and absolute positions do not survive a call
 * to it, while offsets from pos_ do. The stack of open element names checks nesting and supplies
 * the depth given to the handler. Malformed or oversized input ends in fail(), possibly after the
 * handler has already received events.
 */
#include "xlsx/xmlscan.h"

#include <algorithm>

#include "util/error.h"
#include "util/text.h"

namespace qv::xlsx {

namespace {

// Both the amount asked of the source at a time and the size at which collected text is passed on.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxNameBytes = 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lists what cannot begin a name instead of what can, so the bytes of names outside ASCII are
// accepted without decoding them.
bool startsName(char c) {
  return !(isSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' ||
           c == '&' || c == '!' || c == '?' || (c >= '0' && c <= '9') || c == '-' || c == '.');
}

// Decodes the reference starting at s[i] ('&') into out and moves i past it.
// A reference that is not one of XML's own stays as written.
void decodeRef(std::string_view s, size_t& i, std::string& out) {
  const size_t semi = s.find(';', i + 1);
  // The semicolon may stand at most 11 bytes after the ampersand, which fits the 12 bytes
  // textRun() makes available. The longest plain form, &#x10FFFF;, has it at 9.
  if (semi == std::string_view::npos || semi - i > 11) {
    out += '&';
    ++i;
    return;
  }
  const std::string_view name = s.substr(i + 1, semi - i - 1);
  char one = 0;
  if (name == "lt")
    one = '<';
  else if (name == "gt")
    one = '>';
  else if (name == "amp")
    one = '&';
  else if (name == "apos")
    one = '\'';
  else if (name == "quot")
    one = '"';
  if (one) {
    out += one;
    i = semi + 1;
    return;
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    uint32_t v = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      // Checked before multiplying: v is at most 0x10FFFF here, so v * 16 + 15 still fits in 32
      // bits however many digits follow.
      if (d < 0 || v > 0x10FFFF) {
        ok = false;
        break;
      }
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    // Zero, surrogates and values above 0x10FFFF are not characters XML can refer to; such a
    // reference stays in the text as written.
    if (ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
      util::appendRune(out, static_cast<int32_t>(v));
      i = semi + 1;
      return;
    }
  }
  // Only the ampersand is consumed, so the rest of the unknown reference is then read as ordinary
  // text.
  out += '&';
  ++i;
}

// The state of one scan, meant for a single run(). It refers to the source, the handler and the
// label without copying them, so they must outlive it.
class Scanner {
 public:
  Scanner(const XmlSource& src, XmlHandler& h, std::string_view what)
      : src_(src), h_(h), what_(what) {}

  void run() {
    if (startsWith("\xEF\xBB\xBF")) pos_ += 3;
    if (startsWith("\xFE\xFF") || startsWith("\xFF\xFE")) fail("text that is not UTF-8");
    // Stops as soon as the root element closes; what follows it is not examined. The comment and
    // CDATA openings must be tested before the plain "<!", which is a prefix of both.
    while (!rootDone_ && have(1)) {
      if (buf_[pos_] != '<') {
        textRun();
      } else if (startsWith("<?")) {
        skipPast("?>", 2);
      } else if (startsWith("<!--")) {
        skipPast("-->", 4);
      } else if (startsWith("<![CDATA[")) {
        cdata();
      } else if (startsWith("<!")) {
        if (rootSeen_) fail("unexpected markup");
        declaration();
      } else if (startsWith("</")) {
        endTag();
      } else {
        startTag();
      }
    }
    if (!rootSeen_) fail("no document element found");
    if (!stack_.empty()) fail("unexpected end of data: <" + stack_.back() + "> is not closed");
  }

 private:
  const XmlSource& src_;
  XmlHandler& h_;
  std::string_view what_;
  std::string buf_;
  size_t pos_ = 0;   // next unread byte of buf_
  size_t base_ = 0;  // bytes dropped from the front of buf_
  bool eof_ = false;
  std::vector<std::string> stack_;  // names of the open elements
  // Cleared and refilled for each start tag, so a handler that needs an attribute later has to
  // copy it.
  std::vector<XmlAttr> attrs_;
  std::string text_;
  bool rootSeen_ = false, rootDone_ = false;

  [[noreturn]] void fail(const std::string& problem) const {
    // The offset counts from the start of the input: with 65536 bytes dropped and pos_ at 10 it
    // reads 65546.
    throw util::Error(
        std::string(what_) + ": " + problem + " at offset " + std::to_string(base_ + pos_),
        util::ErrorKind::Input);
  }

  // Makes n bytes available from pos_; false when the data ends first.
  bool have(size_t n) {
    while (buf_.size() - pos_ < n) {
      if (eof_) return false;
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        base_ += pos_;
        pos_ = 0;
      }
      const size_t old = buf_.size();
      // Grows by a full chunk, then shrinks to what arrived. A short read is normal; only a read
      // of 0 bytes marks the end.
      buf_.resize(old + kChunk);
      const size_t got = src_(buf_.data() + old, kChunk);
      buf_.resize(old + got);
      if (got == 0) eof_ = true;
    }
    return true;
  }

  bool startsWith(std::string_view lit) {
    return have(lit.size()) && std::string_view(buf_).substr(pos_, lit.size()) == lit;
  }

  int depth() const { return static_cast<int>(stack_.size()); }

  // Text outside the root element is discarded. The handler may get one text in several pieces and
  // has to join them.
  void flushText() {
    if (!text_.empty() && !stack_.empty()) h_.text(text_, depth());
    text_.clear();
  }

  void textRun() {
    while (have(1) && buf_[pos_] != '<') {
      const char c = buf_[pos_];
      if (c == '&') {
        // The result is ignored on purpose: near the end of the data fewer than 12 bytes are left,
        // and the reference is decoded from those.
        have(12);
        const std::string_view avail = std::string_view(buf_).substr(pos_, 12);
        size_t i = 0;
        decodeRef(avail, i, text_);
        pos_ += i;
      } else if (c == '\r') {
        ++pos_;
        // have(1) fetches the next chunk if needed, so a CR LF pair split between two chunks still
        // gives one newline.
        if (have(1) && buf_[pos_] == '\n') ++pos_;
        text_ += '\n';
      } else {
        size_t e = pos_;
        while (e < buf_.size() && buf_[e] != '<' && buf_[e] != '&' && buf_[e] != '\r') ++e;
        text_.append(buf_, pos_, e - pos_);
        pos_ = e;
      }
      if (text_.size() >= kChunk) flushText();
    }
    flushText();
  }

  // Skips everything up to and including term; start bytes of the construct first.
  void skipPast(std::string_view term, size_t start) {
    // Stepping over the opening first keeps its characters from counting towards the terminator:
    // in "<!-->" the dashes belong to the opening, so the comment goes on.
    pos_ += start;
    for (;;) {
      const size_t at = buf_.find(term, pos_);
      if (at != std::string::npos) {
        pos_ = at + term.size();
        return;
      }
      // Holds back one byte less than the terminator, since its beginning may already be in the
      // buffer: for "-->" the last two bytes are searched again with the next chunk.
      pos_ = std::max(pos_, buf_.size() - std::min(buf_.size(), term.size() - 1));
      if (!have(buf_.size() - pos_ + 1)) fail("unexpected end of data");
    }
  }

  void cdata() {
    pos_ += 9;
    for (;;) {
      const size_t at = buf_.find("]]>", pos_);
      // Without a terminator the last two bytes wait for more data, as they may begin "]]>". This
      // also ensures that the byte after a CR is in the buffer when the loop looks at it.
      const size_t stop = at != std::string::npos
                              ? at
                              : std::max(pos_, buf_.size() - std::min<size_t>(buf_.size(), 2));
      for (size_t k = pos_; k < stop; ++k) {
        if (buf_[k] == '\r') {
          if (k + 1 < buf_.size() && buf_[k + 1] == '\n') continue;
          text_ += '\n';
        } else {
          text_ += buf_[k];
        }
      }
      pos_ = stop;
      if (text_.size() >= kChunk) flushText();
      if (at != std::string::npos) {
        pos_ += 3;
        flushText();
        return;
      }
      if (!have(buf_.size() - pos_ + 1)) fail("unexpected end of data in CDATA");
    }
  }

  // A document type declaration: skipped whole, internal subset included.
  void declaration() {
    // A '>' ends the declaration only outside quotes and brackets. In <!DOCTYPE a [<!ENTITY b
    // "c>">]> the first is quoted, the second is inside the brackets and the third ends it.
    int nest = 0;
    char quote = 0;
    for (size_t k = 2;; ++k) {
      if (!have(k + 1)) fail("unexpected end of data in a declaration");
      const char c = buf_[pos_ + k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++nest;
      } else if (c == ']') {
        --nest;
      } else if (c == '>' && nest <= 0) {
        pos_ += k + 1;
        return;
      }
      // Compact now and then so a long declaration does not pile up.
      if (k > kChunk) {
        // Keeps the last two bytes before the current one, so k = 2 denotes the same byte as
        // before. base_ must grow before pos_ is reset, or reported offsets would be wrong.
        buf_.erase(0, pos_ + k - 2);
        base_ += pos_ + k - 2;
        pos_ = 0;
        k = 2;
      }
    }
  }

  // Offset from pos_ of the '>' that ends the tag at pos_, outside quotes.
  size_t tagEnd() {
    size_t k = 1;
    char quote = 0;
    for (;;) {
      // Recomputed on each pass because have() may move the buffer. k is relative to pos_ and
      // stays valid, so the search resumes where it stopped.
      const size_t n = buf_.size() - pos_;
      const char* p = buf_.data() + pos_;
      for (; k < n; ++k) {
        const char c = p[k];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (k > kMaxXmlTagBytes)
        fail("tag longer than " + std::to_string(kMaxXmlTagBytes) + " bytes");
      if (k < n) return k;
      if (!have(k + 1)) fail("unexpected end of data in a tag");
    }
  }

  void endTag() {
    const size_t end = tagEnd();
    std::string_view name = std::string_view(buf_).substr(pos_ + 2, end - 2);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    // Compares full names, prefix included: </y:a> does not close <x:a>.
    if (stack_.empty() || name != stack_.back()) fail("start-end tags mismatch");
    pos_ += end + 1;
    // Called before the pop, so an element's end carries the same depth as its start; the root has
    // depth 1.
    h_.end(depth());
    stack_.pop_back();
    if (stack_.empty()) rootDone_ = true;
  }

  void startTag() {
    const size_t end = tagEnd();
    // t points into the buffer. It stays valid because the whole tag is already loaded and nothing
    // below calls have().
    std::string_view t = std::string_view(buf_).substr(pos_ + 1, end - 1);
    const bool selfClosing = !t.empty() && t.back() == '/';
    if (selfClosing) t.remove_suffix(1);
    size_t i = 0;
    while (i < t.size() && !isSpace(t[i])) ++i;
    const std::string_view name = t.substr(0, i);
    if (name.empty() || !startsName(name[0]) ||
        name.find_first_of("<>&\"'=/") != std::string_view::npos) {
      fail("error parsing start element tag");
    }
    if (name.size() > kMaxNameBytes) fail("element name too long");
    if (depth() >= kMaxXmlDepth)
      fail("elements nested deeper than " + std::to_string(kMaxXmlDepth));
    attrs_.clear();
    for (;;) {
      while (i < t.size() && isSpace(t[i])) ++i;
      if (i == t.size()) break;
      const size_t ns = i;
      while (i < t.size() && !isSpace(t[i]) && t[i] != '=') ++i;
      const std::string_view an = t.substr(ns, i - ns);
      while (i < t.size() && isSpace(t[i])) ++i;
      if (an.empty() || !startsName(an[0]) || i == t.size() || t[i] != '=')
        fail("error parsing attribute");
      ++i;
      while (i < t.size() && isSpace(t[i])) ++i;
      if (i == t.size() || (t[i] != '"' && t[i] != '\'')) fail("error parsing attribute");
      const char quote = t[i++];
      const size_t close = t.find(quote, i);
      if (close == std::string_view::npos) fail("error parsing attribute");
      XmlAttr& a = attrs_.emplace_back();
      a.name.assign(an);
      for (size_t k = i; k < close;) {
        const char c = t[k];
        if (c == '<') fail("error parsing attribute");
        if (c == '&') {
          // Cutting the view at the closing quote keeps a reference from finding its semicolon
          // beyond the value.
          decodeRef(t.substr(0, close), k, a.value);
        } else {
          // A literal tab or line break becomes a space, while one written as a reference such as
          // &#10; goes through decodeRef() and is kept.
          a.value += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
          ++k;
        }
      }
      i = close + 1;
      if (i < t.size() && !isSpace(t[i])) fail("error parsing attribute");
    }
    // The stack needs its own copy because the buffer will move. The local name passed to the
    // handler is a view of that copy.
    stack_.emplace_back(name);
    rootSeen_ = true;
    pos_ += end + 1;
    h_.start(localName(stack_.back()), attrs_, depth());
    if (selfClosing) {
      h_.end(depth());
      stack_.pop_back();
      if (stack_.empty()) rootDone_ = true;
    }
  }
};

}  // namespace

// Cuts after the last colon: "x:row" gives "row". The result is a view of the argument's
// characters and lives no longer than they do.
std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void scanXml(const XmlSource& src, XmlHandler& h, std::string_view what) {
  Scanner(src, h, what).run();
}

}  // namespace qv::xlsx
