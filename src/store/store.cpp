#include "store/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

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
    if (::stat(cur.c_str(), &st) != 0) throw util::Error(util::pathError("mkdir", cur.string(), errno));
    if (!S_ISDIR(st.st_mode)) throw util::Error(util::pathError("mkdir", cur.string(), ENOTDIR));
  }
}

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

int64_t amountField(const std::string& s) {
  bool overflow = false;
  auto v = util::parseInt64(s, &overflow);
  return v.value_or(0);
}

std::vector<util::CsvRecord> readRecords(const std::string& path, size_t minFields) {
  const std::string data = util::readFile(path);
  auto recs = util::readCsv(data, util::CsvOptions{.trimLeadingSpace = false, .sameFieldCount = true});
  for (size_t i = 1; i < recs.size(); ++i) {
    if (recs[i].size() < minFields)
      throw util::Error("record on line " + std::to_string(i + 1) + ": wrong number of fields");
  }
  return recs;
}

}  // namespace

void WriteCorpus(const std::string& dir, const model::Corpus& c, const model::Truth& t) {
  mkdirAll(dir);
  std::string buf;
  buf.reserve(c.Invoices.size() * 64 + 64);
  util::writeCsvRecord(buf, {"id", "vendor", "invoice_no", "date", "amount_cents"});
  util::CsvRecord rec(5);
  for (const auto& inv : c.Invoices) {
    rec[0] = inv.ID;
    rec[1] = inv.Vendor;
    rec[2] = inv.InvoiceNo;
    rec[3] = inv.Date;
    rec[4] = std::to_string(inv.AmountCents);
    util::writeCsvRecord(buf, rec);
  }
  util::writeFile(join(dir, "invoices.csv"), buf, 0666);

  buf.clear();
  util::writeCsvRecord(buf, {"id", "vendor", "invoice_no", "date", "amount_cents", "method"});
  rec.resize(6);
  for (const auto& p : c.Payments) {
    rec[0] = p.ID;
    rec[1] = p.Vendor;
    rec[2] = p.InvoiceNo;
    rec[3] = p.Date;
    rec[4] = std::to_string(p.AmountCents);
    rec[5] = p.Method;
    util::writeCsvRecord(buf, rec);
  }
  util::writeFile(join(dir, "payments.csv"), buf, 0666);

  util::writeFile(join(dir, "truth.json"), util::toJSONIndent(model::toJson(t)), 0644);
}

std::pair<model::Corpus, model::Truth> ReadCorpus(const std::string& dir) {
  model::Corpus c;
  // The header line is skipped unread: column positions decide.
  auto inv = readRecords(join(dir, "invoices.csv"), 5);
  for (size_t i = 1; i < inv.size(); ++i) {
    auto& r = inv[i];
    c.Invoices.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                          amountField(r[4])});
  }
  auto pay = readRecords(join(dir, "payments.csv"), 6);
  for (size_t i = 1; i < pay.size(); ++i) {
    auto& r = pay[i];
    c.Payments.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                          amountField(r[4]), std::move(r[5])});
  }
  model::Truth t;
  std::string data;
  try {
    data = util::readFile(join(dir, "truth.json"));
  } catch (const util::Error&) {
    return {std::move(c), t};  // no truth file: nothing planted
  }
  // Every way the truth file can be wrong, a number beyond range included,
  // is this reader's error naming the file, never the decoder's own.
  const std::string truthPath = join(dir, "truth.json");
  try {
    t = model::truthFromJson(util::Json::parse(data));
  } catch (const util::Json::parse_error& e) {
    throw util::Error(truthPath + ": " + (e.byte >= data.size() ? "unexpected end of JSON input" : "invalid JSON"));
  } catch (const util::Json::exception&) {
    throw util::Error(truthPath + ": number out of range");
  } catch (const util::Error& e) {
    throw util::Error(truthPath + ": " + e.what());
  }
  return {std::move(c), std::move(t)};
}

void WriteFindings(const std::string& path, const model::Findings& f) {
  util::writeFile(path, util::toJSONIndent(model::toJson(f)), 0644);
}

}  // namespace qv::store
