// The close reconciliation and the cash application as JSON. The
// reconciliation is kept until the company imports again, so that each page
// of its exceptions costs only that page.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <future>

#include "cashapp/cashapp.h"
#include "recon/recon.h"
#include "util/json.h"
#include "util/text.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

using httplib::Request;
using httplib::Response;
using util::Json;

namespace {

Json countsObject(const std::map<std::string, int64_t>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;  // std::map iterates in byte order
  return o;
}

template <class T>
Json listOrNull(const std::optional<std::vector<T>>& v) {
  if (!v) return nullptr;
  Json a = Json::array();
  for (const auto& x : *v) a.push_back(toJson(x));
  return a;
}

// Exceptions per page of the reconciliation when none or a wrong number is asked for, and the most.
constexpr int64_t kReconPage = 100;
constexpr int64_t kMaxReconPage = 1000;

// One page of the exceptions, of one category when it is given: largest
// amounts (either sign) first, the report's order among equal ones.
std::pair<Json, int64_t> exceptionPage(const std::optional<std::vector<recon::Exception>>& all,
                                       const std::string& category, int64_t limit, int64_t offset) {
  std::vector<const recon::Exception*> matching;
  if (all) {
    for (const auto& e : *all)
      if (category.empty() || e.Category == category) matching.push_back(&e);
  }
  // Unsigned, so that the most negative amount has a size too.
  const auto size = [](int64_t cents) {
    return cents < 0 ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  };
  std::stable_sort(matching.begin(), matching.end(),
                   [&](const recon::Exception* a, const recon::Exception* b) {
                     return size(a->Amount) > size(b->Amount);
                   });
  Json page = Json::array();
  // offset comes from the request: offset + limit could overflow.
  for (int64_t i = offset; i < int64_t(matching.size()) && i - offset < limit; ++i)
    page.push_back(toJson(*matching[size_t(i)]));
  return {std::move(page), int64_t(matching.size())};
}

}  // namespace

std::shared_ptr<const recon::Report> Server::reconciliation(int64_t company) {
  const std::lock_guard lock(reconMu_);
  const int64_t batch = store_.Imports().ImportStamp(company);
  if (recon_ && reconCompany_ == company && reconImport_ == batch) return recon_;
  recon_.reset();
  // The statement is read on a second connection while the subledger is read
  // on this one. The records go before the answer is built.
  auto bank =
      std::async(std::launch::async, [&] { return store_.Records().LoadBankLines(company); });
  const model::Corpus corpus = store_.Records().LoadCorpus(company, false);
  recon_ = std::make_shared<const recon::Report>(recon::Reconcile(
      corpus.Invoices, corpus.Payments, bank.get(), store_.Records().LoadGLLines(company)));
  reconCompany_ = company;
  reconImport_ = batch;
  return recon_;
}

void Server::forgetReconciliation() {
  const std::lock_guard lock(reconMu_);
  recon_.reset();
}

void Server::reconReport(const Request& req, Response& res) {
  int64_t id = 0;
  if (!readCompanyID(res, detail::param(req, "company"), id)) return;
  const detail::TrimWhenDone trim;
  const std::shared_ptr<const recon::Report> kept = reconciliation(id);
  const recon::Report& r = *kept;
  std::vector<std::pair<std::string, Json>> answer = {
      {"asOf", r.AsOf},
      {"bankMatched", r.BankMatched},
      {"bankNote", r.BankNote},
      {"bankUnmatched", r.BankUnmatched},
      {"countsByCategory", countsObject(r.CountsByCategory)},
      {"glDifference", money(r.GLDifference)},
      {"glNote", r.GLNote},
      {"glTotal", money(r.GLTotal)},
      {"invoicesTotal", money(r.InvoicesTotal)},
      {"paymentsNotOnBank", r.PaymentsNotOnBank},
      {"paymentsTotal", money(r.PaymentsTotal)},
      {"subledgerBalance", money(r.SubledgerBalance)},
      {"unpaidInvoices", r.UnpaidInvoices},
  };
  // Asked for a page (any of category, limit, offset): that page and the
  // number of exceptions it is taken from; otherwise every exception.
  if (req.has_param("category") || req.has_param("limit") || req.has_param("offset")) {
    int64_t limit = detail::intParam(req, "limit").value_or(kReconPage);
    if (limit < 1 || limit > kMaxReconPage) limit = kReconPage;
    const int64_t offset = std::max<int64_t>(0, detail::intParam(req, "offset").value_or(0));
    auto [page, total] = exceptionPage(r.Exceptions, detail::param(req, "category"), limit, offset);
    answer.emplace_back("exceptions", std::move(page));
    answer.emplace_back("total", total);
  } else {
    answer.emplace_back("exceptions", listOrNull(r.Exceptions));
  }
  writeJSON(res, 200, sortedObject(std::move(answer)));
}

void Server::cashappReport(const Request& req, Response& res) {
  int64_t id = 0;
  if (!readCompanyID(res, detail::param(req, "company"), id)) return;
  const auto invoices = store_.Records().LoadARInvoices(id);
  const auto receipts = store_.Records().LoadReceipts(id);
  const cashapp::Report r = cashapp::Apply(invoices, receipts);
  Json unapplied = nullptr;
  if (r.Unapplied) {
    unapplied = Json::array();
    for (const auto& x : *r.Unapplied) unapplied.push_back(model::toJson(x));
  }
  writeJSON(res, 200,
            sortedObject({
                {"applications", listOrNull(r.Applications)},
                {"countsByRule", countsObject(r.CountsByRule)},
                {"openInvoices", listOrNull(r.OpenInvoices)},
                {"totalApplied", money(r.TotalApplied)},
                {"totalReceived", money(r.TotalReceived)},
                {"totalUnapplied", money(r.TotalUnapplied)},
                {"unapplied", std::move(unapplied)},
            }));
}

std::string attachmentName(const std::string& type, const std::string& company,
                           const std::string& format) {
  std::string name = company;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Besides blanks and "/", nothing may end or escape the quoted parameter.
    if (c == ' ' || c == '/' || c == '"' || c == '\\' || u < 0x20 || u == 0x7F) c = '-';
  }
  return "quarvel-" + type + "-" + name + "." + format;
}

std::string contentDisposition(const std::string& fileName) {
  std::string ascii, encoded;
  bool plain = true;
  for (size_t i = 0; i < fileName.size();) {
    const auto r = util::decodeRune(fileName, i);
    if (r.r >= 0x20 && r.r < 0x7F && r.r != '"' && r.r != '\\') {
      ascii += char(r.r);
    } else {
      // Older clients read the plain name: one "_" per character it cannot hold.
      ascii += '_';
      plain = false;
    }
    std::string utf8;
    util::appendRune(utf8, r.r);
    for (unsigned char c : utf8) {
      if (std::isalnum(c) ||
          std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos) {
        encoded += char(c);
      } else {
        static const char hex[] = "0123456789ABCDEF";
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 0xF];
      }
    }
    i += r.size;
  }
  std::string out = "attachment; filename=\"" + ascii + "\"";
  if (!plain) out += "; filename*=UTF-8''" + encoded;
  return out;
}

}  // namespace qv::web
