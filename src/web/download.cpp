// Report downloads: findings, reconciliation and cash application as PDF or XLSX.
#include <httplib.h>

#include <functional>
#include <map>

#include "report/report.h"
#include "web/internal.h"
#include "web/web.h"
#include "xlsx/xlsx.h"

namespace qv::web {

namespace {

using Build = std::function<std::string(db::Store&, const std::string& company)>;

const std::map<std::string, Build>& documents() {
  static const std::map<std::string, Build> docs = {
      {"findings/pdf",
       [](db::Store& s, const std::string& c) { return report::FindingsPDF(report::BuildFindings(s, c)); }},
      {"findings/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::FindingsSheets(report::BuildFindings(s, c)));
       }},
      {"recon/pdf",
       [](db::Store& s, const std::string& c) { return report::ReconPDF(report::BuildRecon(s, c)); }},
      {"recon/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::ReconSheets(report::BuildRecon(s, c)));
       }},
      {"cashapp/pdf",
       [](db::Store& s, const std::string& c) { return report::CashPDF(report::BuildCash(s, c)); }},
      {"cashapp/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::CashSheets(report::BuildCash(s, c)));
       }},
  };
  return docs;
}

}  // namespace

void Server::reportDownload(const httplib::Request& req, httplib::Response& res) {
  const std::string company = detail::param(req, "company");
  int64_t id = 0;
  if (!companyID(res, company, id)) return;
  const std::string type = detail::param(req, "type");
  const std::string format = detail::param(req, "format");
  auto doc = documents().find(type + "/" + format);
  if (doc == documents().end()) {
    errJSON(res, 400, "type must be findings|recon|cashapp and format pdf|xlsx");
    return;
  }
  const std::string bytes = doc->second(store_, company);
  res.status = 200;
  res.set_header("Content-Disposition", contentDisposition(attachmentName(type, company, format)));
  res.set_content(bytes, format == "xlsx"
                             ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                             : "application/pdf");
}

}  // namespace qv::web
