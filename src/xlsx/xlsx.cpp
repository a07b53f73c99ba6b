#include "xlsx/xlsx.h"

#include <zip.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <pugixml.hpp>

#include "util/util.h"

namespace qv::xlsx {

namespace {

constexpr const char* kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr const char* kNsContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kNsPkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kNsDocRels =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kRelOfficeDoc =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

std::string fixed(double v, int decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Text as it may appear in a part: control characters that XML 1.0 forbids are
// dropped and invalid UTF-8 becomes U+FFFD, so every part stays well-formed.
std::string xmlText(std::string_view s) {
  std::string clean;
  clean.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto r = util::decodeRune(s, i);
    if (r.r < 0x20 && r.r != '\t' && r.r != '\n' && r.r != '\r') {
      // dropped
    } else if (r.r == 0xFFFD && r.size == 1) {
      util::appendRune(clean, 0xFFFD);
    } else {
      clean.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return xmlEsc(clean);
}

std::string contentTypes(size_t n) {
  std::string s = kDecl;
  s += std::string("<Types xmlns=\"") + kNsContentTypes + "\">";
  s += R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)";
  s += R"(<Default Extension="xml" ContentType="application/xml"/>)";
  s += R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
  for (size_t i = 1; i <= n; ++i) {
    s += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  return s + "</Types>";
}

std::string packageRels() {
  return std::string(kDecl) + "<Relationships xmlns=\"" + kNsPkgRels +
         "\"><Relationship Id=\"rId1\" Type=\"" + kRelOfficeDoc +
         "\" Target=\"xl/workbook.xml\"/></Relationships>";
}

std::string workbook(const std::vector<Sheet>& sheets) {
  std::string s = kDecl;
  s += std::string("<workbook xmlns=\"") + kNsMain + "\" xmlns:r=\"" + kNsDocRels + "\"><sheets>";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    s += "<sheet name=\"" + xmlText(sheets[i].Name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
         "\"/>";
  }
  return s + "</sheets></workbook>";
}

std::string workbookRels(size_t count) {
  std::string s = kDecl;
  s += std::string("<Relationships xmlns=\"") + kNsPkgRels + "\">";
  for (size_t i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    s += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelWorksheet + "\" Target=\"worksheets/sheet" +
         n + ".xml\"/>";
  }
  return s + "</Relationships>";
}

std::string worksheet(const Sheet& sh) {
  std::string s = kDecl;
  s += std::string("<worksheet xmlns=\"") + kNsMain + "\">";
  if (!sh.ColWidths.empty()) {
    s += "<cols>";
    for (size_t i = 0; i < sh.ColWidths.size(); ++i) {
      const double w = sh.ColWidths[i];
      if (!(w > 0)) continue;
      const std::string c = std::to_string(i + 1);
      s += "<col min=\"" + c + "\" max=\"" + c + "\" width=\"" + fixed(w, 1) +
           "\" customWidth=\"1\"/>";
    }
    s += "</cols>";
  }
  s += "<sheetData>";
  for (size_t r = 0; r < sh.Rows.size(); ++r) {
    const std::string rowNo = std::to_string(r + 1);
    s += "<row r=\"" + rowNo + "\">";
    const auto& row = sh.Rows[r];
    for (size_t i = 0; i < row.size(); ++i) {
      const Cell& c = row[i];
      if (c.IsNum) {
        s += "<c r=\"" + colRef(static_cast<int>(i + 1)) + rowNo + "\"><v>" + fixed(c.Num, 2) +
             "</v></c>";
      } else if (!c.Text.empty()) {
        s += "<c r=\"" + colRef(static_cast<int>(i + 1)) + rowNo +
             "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xmlText(c.Text) +
             "</t></is></c>";
      }
    }
    s += "</row>";
  }
  return s + "</sheetData></worksheet>";
}

std::string zipErrorText(zip_error_t* ze) { return zip_error_strerror(ze); }

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// The archive library always stores a real date (it cannot express the DOS
// date 0), so the date and time fields of every header are cleared afterwards.
// They are outside the checksums; nothing else changes.
void clearTimes(std::string& b) {
  if (b.size() < 22) return;
  const size_t eocd = b.size() - 22;
  if (le32(b, eocd) != 0x06054b50) throw util::Error("zip: end of central directory not found");
  const uint16_t count = le16(b, eocd + 10);
  size_t p = le32(b, eocd + 16);
  for (uint16_t k = 0; k < count; ++k) {
    if (p + 46 > b.size() || le32(b, p) != 0x02014b50) throw util::Error("zip: bad central directory");
    std::memset(&b[p + 12], 0, 4);
    const size_t local = le32(b, p + 42);
    if (local + 30 > b.size() || le32(b, local) != 0x04034b50) throw util::Error("zip: bad local header");
    std::memset(&b[local + 10], 0, 4);
    p += 46 + le16(b, p + 28) + le16(b, p + 30) + le16(b, p + 32);
  }
}

std::string buildZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg);
  }
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> hold(src, zip_source_free);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!z) {
    std::string msg = zipErrorText(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg);
  }
  zip_error_fini(&ze);
  auto fail = [&]() {
    std::string msg = zip_strerror(z);
    zip_discard(z);
    throw util::Error(msg);
  };
  for (const auto& [name, data] : entries) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!s) fail();
    const zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      fail();
    }
    if (zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, 0) != 0) fail();
  }
  if (zip_close(z) != 0) fail();

  if (zip_source_open(src) != 0) throw util::Error(zip_error_strerror(zip_source_error(src)));
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t n = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  const zip_int64_t got = n > 0 ? zip_source_read(src, out.data(), n) : 0;
  zip_source_close(src);
  if (got != n) throw util::Error("zip: short read of the archive");
  clearTimes(out);
  return out;
}

// ---- reading ----

std::string_view localName(const char* name) {
  std::string_view s(name);
  const auto colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node n, std::string_view local) {
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  }
  return {};
}

template <class F>
void eachChild(pugi::xml_node n, std::string_view local, F f) {
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) f(c);
  }
}

const char* attr(pugi::xml_node n, std::string_view local, bool* found = nullptr) {
  for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
    if (localName(a.name()) == local) {
      if (found) *found = true;
      return a.value();
    }
  }
  if (found) *found = false;
  return "";
}

// The character data directly inside an element (all text and CDATA pieces).
std::string chars(pugi::xml_node n) {
  std::string s;
  if (!n) return s;
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  }
  return s;
}

pugi::xml_node parseXml(pugi::xml_document& doc, const std::string& data, const char* what) {
  const auto res = doc.load_buffer(data.data(), data.size(),
                                   pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  if (!res) {
    throw util::Error(std::string(what) + ": " + res.description() + " at offset " +
                      std::to_string(res.offset));
  }
  return doc.document_element();
}

struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
  std::string read(zip_uint64_t idx) {
    zip_file_t* f = zip_fopen_index(z, idx, 0);
    if (!f) throw util::Error(zip_strerror(z));
    std::string out;
    char buf[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        std::string msg = zip_file_strerror(f);
        zip_fclose(f);
        throw util::Error(msg);
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(f);
    return out;
  }
};

}  // namespace

std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string colRef(int n) {
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

int colIndex(std::string_view ref) {
  if (ref.empty() || ref[0] < 'A' || ref[0] > 'Z') return -1;
  int d = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    d = d * 26 + (c - 'A' + 1);
    if (d > kMaxColumns) return kMaxColumns;
  }
  return d - 1;
}

std::string WriteWorkbook(const std::vector<Sheet>& sheets) {
  if (sheets.empty()) throw util::Error("no sheets");
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(sheets.size() + 4);
  entries.emplace_back("[Content_Types].xml", contentTypes(sheets.size()));
  entries.emplace_back("_rels/.rels", packageRels());
  entries.emplace_back("xl/workbook.xml", workbook(sheets));
  entries.emplace_back("xl/_rels/workbook.xml.rels", workbookRels(sheets.size()));
  for (size_t i = 0; i < sheets.size(); ++i) {
    entries.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", worksheet(sheets[i]));
  }
  return buildZip(entries);
}

std::vector<std::vector<std::string>> ReadFirstSheet(const std::string& path) {
  Archive ar;
  int code = 0;
  ar.z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!ar.z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw util::Error(msg);
  }

  std::vector<std::string> shared;
  const zip_int64_t ssIdx = zip_name_locate(ar.z, "xl/sharedStrings.xml", 0);
  if (ssIdx >= 0) {
    const std::string data = ar.read(static_cast<zip_uint64_t>(ssIdx));
    pugi::xml_document doc;
    const auto root = parseXml(doc, data, "sharedStrings");
    eachChild(root, "si", [&](pugi::xml_node si) {
      std::string text = chars(child(si, "t"));
      if (text.empty()) {
        eachChild(si, "r", [&](pugi::xml_node r) { text += chars(child(r, "t")); });
      }
      shared.push_back(std::move(text));
    });
  }

  zip_int64_t wsIdx = zip_name_locate(ar.z, "xl/worksheets/sheet1.xml", 0);
  if (wsIdx < 0) {
    const zip_int64_t n = zip_get_num_entries(ar.z, 0);
    for (zip_int64_t i = 0; i < n && wsIdx < 0; ++i) {
      const char* name = zip_get_name(ar.z, static_cast<zip_uint64_t>(i), 0);
      if (!name) continue;
      const std::string_view s(name);
      if (s.starts_with("xl/worksheets/") && s.ends_with(".xml")) wsIdx = i;
    }
  }
  if (wsIdx < 0) throw util::Error("no worksheet found in " + path);

  const std::string data = ar.read(static_cast<zip_uint64_t>(wsIdx));
  pugi::xml_document doc;
  const auto root = parseXml(doc, data, "sheet");

  std::vector<std::vector<std::string>> rows;
  eachChild(child(root, "sheetData"), "row", [&](pugi::xml_node rowEl) {
    std::vector<std::string> row;
    int rightmost = -1;
    eachChild(rowEl, "c", [&](pugi::xml_node c) {
      const char* ref = attr(c, "r");
      int pos = colIndex(ref);
      if (pos < 0) pos = rightmost + 1;
      if (pos >= kMaxColumns) {
        throw util::Error("sheet: cell " + util::quote(ref) + " lies beyond the last column XFD");
      }
      const std::string_view type = attr(c, "t");
      std::string value;
      if (type == "b") {
        value = chars(child(c, "v")) == "1" ? "TRUE" : "FALSE";
      } else if (type == "s") {
        value = chars(child(c, "v"));
        const auto k = util::parseInt64(util::trimSpace(value));
        if (k && *k >= 0 && static_cast<uint64_t>(*k) < shared.size()) value = shared[*k];
      } else if (type == "inlineStr") {
        value = chars(child(child(c, "is"), "t"));
      } else {
        value = chars(child(c, "v"));
      }
      if (static_cast<size_t>(pos) >= row.size()) row.resize(pos + 1);
      row[pos] = std::move(value);
      if (pos > rightmost) rightmost = pos;
    });
    rows.push_back(std::move(row));
  });
  return rows;
}

}  // namespace qv::xlsx
