// Report downloads: findings, reconciliation and cash application as PDF or XLSX.
#include <httplib.h>

#include <functional>
#include <map>

#include "pack/pack.h"
#include "report/report.h"
#include "web/internal.h"
#include "web/web.h"
#include "xlsx/xlsx.h"

namespace qv::web {

namespace {

using Build = std::function<std::string(db::Store&, const std::string& company)>;
// A download only reads: it names no company into being.
constexpr auto kRead = report::NewCompany::ReadAsEmpty;

// The map is a function-local static: the first call builds it, the language makes that safe when
// several workers arrive at once, and afterwards it is only read. Each key is type, slash, format,
// and both formats of a type start from the same Build function, so the PDF and the workbook
// differ only in how they are rendered.
const std::map<std::string, Build>& documents() {
  static const std::map<std::string, Build> docs = {
      {"findings/pdf",
       [](db::Store& s, const std::string& c) {
         return report::FindingsPDF(report::BuildFindings(s, c, kRead));
       }},
      {"findings/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::FindingsSheets(report::BuildFindings(s, c, kRead)));
       }},
      {"recon/pdf",
       [](db::Store& s, const std::string& c) {
         return report::ReconPDF(report::BuildRecon(s, c, kRead));
       }},
      {"recon/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::ReconSheets(report::BuildRecon(s, c, kRead)));
       }},
      {"cashapp/pdf",
       [](db::Store& s, const std::string& c) {
         return report::CashPDF(report::BuildCash(s, c, kRead));
       }},
      {"cashapp/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::CashSheets(report::BuildCash(s, c, kRead)));
       }},
  };
  return docs;
}

}  // namespace

void Server::reportDownload(const httplib::Request& req, httplib::Response& res) {
  const std::string company = detail::param(req, "company");
  int64_t id = 0;
  if (!readCompanyID(res, company, id)) return;
  const std::string type = detail::param(req, "type");
  const std::string format = detail::param(req, "format");
  // The match is exact and case-sensitive: recon and pdf give "recon/pdf", while "PDF" finds
  // nothing. Each key has a single slash, so past this check type and format are known words and
  // can go into the file name.
  auto doc = documents().find(type + "/" + format);
  if (doc == documents().end()) {
    errJSON(res, 400, "type must be findings|recon|cashapp and format pdf|xlsx");
    return;
  }
  // The whole document is made before the status and headers are set, so a builder that throws
  // leaves no half-written download answer behind.
  const std::string bytes = doc->second(store_, company);
  res.status = 200;
  res.set_header("Content-Disposition", contentDisposition(attachmentName(type, company, format)));
  res.set_content(bytes, format == "xlsx"
                             ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                             : "application/pdf");
}

void Server::packDownload(const httplib::Request& req, httplib::Response& res) {
  const std::string company = detail::param(req, "company");
  if (company.empty()) {
    errJSON(res, 400, "company is required");
    return;
  }
  // An empty run stands for the latest one. A run parameter that is present but not a number, zero
  // or negative is refused rather than treated as absent.
  std::optional<int64_t> run;
  if (req.has_param("run")) {
    run = detail::intParam(req, "run");
    if (!run || *run <= 0) {
      errJSON(res, 400, "run must be a run number");
      return;
    }
  }
  // Looked up before building, so that a missing company or run is a 404 and not a failure of the
  // build. An unknown company gets the same texts as a known one without the run.
  const auto id = store_.Companies().FindCompany(company);
  if (!id || !(run ? store_.Runs().FindRun(*id, *run) : store_.Runs().LatestRun(*id))) {
    errJSON(res, 404, run ? "no such audit run" : "no audit run yet: run an audit first");
    return;
  }
  // Shared because the content provider below runs after this function has returned; its copy of
  // the pointer keeps the bytes alive until the library drops the provider.
  std::shared_ptr<const pack::Pack> p;
  try {
    p = std::make_shared<const pack::Pack>(pack::Build(store_, company, run));
  } catch (const util::Error&) {
    throw;  // the store's and the pack's own texts are answered as they are
  } catch (const std::exception&) {
    errJSON(res, 500, "evidence pack could not be made");
    return;
  }
  res.status = 200;
  // The number comes from the pack, not the request, so the name has one even when no run was
  // asked for: run 7 of Acme is named from "Acme-run7".
  res.set_header("Content-Disposition",
                 contentDisposition(attachmentName(
                     "evidence", company + "-run" + std::to_string(p->RunID), "zip")));
  // Sent in slices so that a large pack is not copied once more into the
  // answer. The slices are written after the handler returns, where nothing
  // would catch a failure: one ends the answer short instead.
  res.set_content_provider(p->Bytes.size(), "application/zip",
                           [p](size_t offset, size_t length, httplib::DataSink& sink) noexcept {
                             // The library calls again with a higher offset until the full size is
                             // sent. A slice is at most 1 MiB, so a pack of 2.5 MiB takes three
                             // calls.
                             try {
                               return sink.write(p->Bytes.data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             } catch (...) {
                               return false;
                             }
                           });
}

}  // namespace qv::web
