#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "util/csv.h"
#include "util/file.h"
#include "util/json.h"
#include "util/pages.h"
#include "util/text.h"

namespace qv::store {

namespace {

// Creates dir and its parents with rwxr-xr-x (before the umask).
void mkdirAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p(dir);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || part == "/") continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      throw util::Error(util::pathError("mkdir", cur.string(), errno));
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0)
      throw util::Error(util::pathError("mkdir", cur.string(), errno));
    if (!S_ISDIR(st.st_mode)) throw util::Error(util::pathError("mkdir", cur.string(), ENOTDIR));
  }
}

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

int64_t amountField(std::string_view s) {
  bool overflow = false;
  auto v = util::parseInt64(s, &overflow);
  return v.value_or(0);
}

std::vector<util::CsvRecord> readRecords(std::string_view data, size_t minFields) {
  auto recs =
      util::readCsv(data, util::CsvOptions{.trimLeadingSpace = false, .sameFieldCount = true});
  for (size_t i = 1; i < recs.size(); ++i) {
    if (recs[i].size() < minFields)
      throw util::Error("record on line " + std::to_string(i + 1) + ": wrong number of fields");
  }
  return recs;
}

// Calls row(fields) for every record after the header, fields viewed in
// place, when the file is plain: no quotes, no carriage returns, every
// record with the header's number of fields, at least minFields. Returns
// false for any other file, which the general reader then takes (and
// rejects with its exact message where it is malformed); row may have been
// called for some records by then.
template <size_t N, class Row>
bool readPlain(std::string_view data, Row row) {
  if (data.find_first_of("\"\r") != std::string_view::npos) return false;
  std::array<std::string_view, N> f;
  bool header = true;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view line = data.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;  // blank lines hold no record
    size_t k = 0, from = 0;
    for (;; ++k) {
      const size_t comma = line.find(',', from);
      if (k == N) return false;
      f[k] = line.substr(from,
                         comma == std::string_view::npos ? std::string_view::npos : comma - from);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (k + 1 != N) return false;
    if (header)
      header = false;
    else
      row(f);
  }
  return true;
}

size_t lineCount(std::string_view data) {
  return size_t(std::count(data.begin(), data.end(), '\n')) + 1;
}

// The records of one corpus file after its header, each made by
// make(fields, inPlace) from its first N fields and appended to rows. Plain
// files are read in place (inPlace true: the fields view the file text);
// any other goes to the general reader, whose fields live only during the
// call. Returns whether the file was read in place.
template <size_t N, class Row, class Make>
bool readRows(std::string_view data, std::vector<Row>& rows, Make make) {
  rows.reserve(lineCount(data));
  util::preferLargePages(rows.data(), rows.capacity() * sizeof(Row));
  if (readPlain<N>(
          data, [&](const std::array<std::string_view, N>& f) { rows.push_back(make(f, true)); }))
    return true;
  rows.clear();
  auto recs = readRecords(data, N);
  std::array<std::string_view, N> f;
  for (size_t i = 1; i < recs.size(); ++i) {
    for (size_t k = 0; k < N; ++k) f[k] = recs[i][k];
    rows.push_back(make(f, false));
  }
  return false;
}

// Both record files of dir; the text of a file read in place is kept in keep
// when given, else dropped once read.
template <class Inv, class Pay, class MakeInv, class MakePay>
void readFiles(const std::string& dir, std::vector<Inv>& invoices, std::vector<Pay>& payments,
               MakeInv makeInv, MakePay makePay, std::vector<util::FileBytes>* keep = nullptr) {
  // The header line is skipped unread: column positions decide.
  util::FileBytes file = util::FileBytes::read(join(dir, "invoices.csv"));
  if (readRows<5>(file.view(), invoices, makeInv) && keep != nullptr)
    keep->push_back(std::move(file));
  file = util::FileBytes::read(join(dir, "payments.csv"));
  if (readRows<6>(file.view(), payments, makePay) && keep != nullptr)
    keep->push_back(std::move(file));
}

// The truth file of dir; none there is an empty truth.
model::Truth readTruth(const std::string& dir) {
  const std::string truthPath = join(dir, "truth.json");
  std::string data;
  try {
    data = util::readFile(truthPath);
  } catch (const util::Error&) {
    return {};  // no truth file: nothing planted
  }
  // Every way the truth file can be wrong, a number beyond range included,
  // is this reader's error naming the file, never the decoder's own.
  try {
    return model::truthFromJson(util::Json::parse(data));
  } catch (const util::Json::parse_error& e) {
    throw util::Error(truthPath + ": " +
                      (e.byte >= data.size() ? "unexpected end of JSON input" : "invalid JSON"));
  } catch (const util::Json::exception&) {
    throw util::Error(truthPath + ": number out of range");
  } catch (const util::Error& e) {
    throw util::Error(truthPath + ": " + e.what());
  }
}

// The records of a corpus file, written a part at a time: a large corpus is
// never held twice, once as records and once as text.
template <class R, class Fields>
void writeRecords(const std::string& path, const util::CsvRecord& header,
                  const std::vector<R>& rows, Fields fields) {
  constexpr size_t kPart = size_t(1) << 20;
  util::FileWriter out(path, 0666);
  std::string buf;
  buf.reserve(kPart + 4096);
  util::writeCsvRecord(buf, header);
  util::CsvRecord rec(header.size());
  for (const R& r : rows) {
    fields(r, rec);
    util::writeCsvRecord(buf, rec);
    if (buf.size() >= kPart) {
      out.write(buf);
      buf.clear();
    }
  }
  out.write(buf);
  out.close();
}

}  // namespace

void WriteCorpus(const std::string& dir, const model::Corpus& c, const model::Truth& t) {
  mkdirAll(dir);
  writeRecords(join(dir, "invoices.csv"), {"id", "vendor", "invoice_no", "date", "amount_cents"},
               c.Invoices, [](const model::Invoice& inv, util::CsvRecord& rec) {
                 rec[0] = inv.ID;
                 rec[1] = inv.Vendor;
                 rec[2] = inv.InvoiceNo;
                 rec[3] = inv.Date;
                 rec[4] = std::to_string(inv.AmountCents);
               });
  writeRecords(join(dir, "payments.csv"),
               {"id", "vendor", "invoice_no", "date", "amount_cents", "method"}, c.Payments,
               [](const model::Payment& p, util::CsvRecord& rec) {
                 rec[0] = p.ID;
                 rec[1] = p.Vendor;
                 rec[2] = p.InvoiceNo;
                 rec[3] = p.Date;
                 rec[4] = std::to_string(p.AmountCents);
                 rec[5] = p.Method;
               });
  util::writeFile(join(dir, "truth.json"), util::toJSONIndent(model::toJson(t)), 0644);
}

std::pair<model::Corpus, model::Truth> ReadCorpus(const std::string& dir) {
  model::Corpus c;
  readFiles(
      dir, c.Invoices, c.Payments,
      [](const auto& r, bool) {
        return model::Invoice{std::string(r[0]), std::string(r[1]), std::string(r[2]),
                              std::string(r[3]), amountField(r[4])};
      },
      [](const auto& r, bool) {
        return model::Payment{std::string(r[0]), std::string(r[1]), std::string(r[2]),
                              std::string(r[3]), amountField(r[4]), std::string(r[5])};
      });
  return {std::move(c), readTruth(dir)};
}

model::CorpusText ReadCorpusText(const std::string& dir) {
  model::CorpusText c;
  // A record read in place views the file text, which holds its first four
  // fields one byte apart; the fields of the general reader are copied so.
  const auto make = [&](const auto& r, bool inPlace) {
    const std::array<std::string_view, 4> f = {r[0], r[1], r[2], r[3]};
    return inPlace ? model::RecordTextAt(f, amountField(r[4]))
                   : model::KeepRecordText(c, f, amountField(r[4]));
  };
  readFiles(dir, c.Invoices, c.Payments, make, make, &c.Files);
  readTruth(dir);
  return c;
}

void WriteVendors(const std::string& dir, const std::vector<model::Vendor>& vendors,
                  const model::Truth& truth) {
  std::string buf;
  util::writeCsvRecord(
      buf, {"id", "name", "bank_account", "routing", "tax_id", "address", "email", "changed_at"});
  for (const auto& v : vendors)
    util::writeCsvRecord(
        buf, {v.ID, v.Name, v.BankAccount, v.Routing, v.TaxID, v.Address, v.Email, v.ChangedAt});
  util::writeFile(join(dir, "vendors.csv"), buf, 0666);
  util::writeFile(join(dir, "truth-vendors.json"), util::toJSONIndent(model::toJson(truth)), 0644);
}

std::optional<std::pair<std::vector<model::Vendor>, model::Truth>> ReadVendors(
    const std::string& dir) {
  util::FileBytes file;
  try {
    file = util::FileBytes::read(join(dir, "vendors.csv"));
  } catch (const util::Error&) {
    return std::nullopt;  // a corpus without a vendor master
  }
  std::pair<std::vector<model::Vendor>, model::Truth> out;
  auto recs = readRecords(file.view(), 8);
  for (size_t i = 1; i < recs.size(); ++i) {
    auto& r = recs[i];
    out.first.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                         std::move(r[4]), std::move(r[5]), std::move(r[6]), std::move(r[7])});
  }
  const std::string truthPath = join(dir, "truth-vendors.json");
  try {
    out.second = model::truthFromJson(util::Json::parse(util::readFile(truthPath)));
  } catch (const std::exception& e) {
    throw util::Error(truthPath + ": " + e.what());
  }
  return out;
}

void WriteFindings(const std::string& path, const model::Findings& f) {
  util::writeFile(path, util::toJSONIndent(model::toJson(f)), 0644);
}

}  // namespace qv::store
