// The close reconciliation and the cash application as JSON, recomputed on
// every request.
#include <cctype>
#include <httplib.h>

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

}  // namespace

void Server::reconReport(const Request& req, Response& res) {
  int64_t id = 0;
  if (!companyID(res, detail::param(req, "company"), id)) return;
  const model::Corpus corpus = store_.LoadCorpus(id);
  const auto bank = store_.LoadBankLines(id);
  const auto gl = store_.LoadGLLines(id);
  const recon::Report r = recon::Reconcile(corpus.Invoices, corpus.Payments, bank, gl);
  writeJSON(res, 200,
            sortedObject({
                {"asOf", r.AsOf},
                {"bankMatched", r.BankMatched},
                {"bankUnmatched", r.BankUnmatched},
                {"countsByCategory", countsObject(r.CountsByCategory)},
                {"exceptions", listOrNull(r.Exceptions)},
                {"glDifference", money(r.GLDifference)},
                {"glNote", r.GLNote},
                {"glTotal", money(r.GLTotal)},
                {"invoicesTotal", money(r.InvoicesTotal)},
                {"paymentsNotOnBank", r.PaymentsNotOnBank},
                {"paymentsTotal", money(r.PaymentsTotal)},
                {"subledgerBalance", money(r.SubledgerBalance)},
                {"unpaidInvoices", r.UnpaidInvoices},
            }));
}

void Server::cashappReport(const Request& req, Response& res) {
  int64_t id = 0;
  if (!companyID(res, detail::param(req, "company"), id)) return;
  const auto invoices = store_.LoadARInvoices(id);
  const auto receipts = store_.LoadReceipts(id);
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
      if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos) {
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
