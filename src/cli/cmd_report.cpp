/*
 * Builds one report as a complete file image in memory and then writes it to disk. The report type
 * and the file format together select a builder from a table, and the builder reads the company's
 * data from the store and returns the bytes. Writing starts only after building has succeeded, so
 * a failed build leaves an existing output file as it was.
 */
#include <cstdio>
#include <functional>
#include <map>

#include "cli/cli.h"
#include "report/report.h"
#include "util/file.h"
#include "xlsx/xlsx.h"

namespace qv::cli {

int cmdReport(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const std::string company = flagVal(rest, "company", "");
  const std::string type = flagVal(rest, "type", "findings");
  const std::string format = flagVal(rest, "format", "pdf");
  const std::string outArg = flagVal(rest, "out", "");

  using Build = std::function<std::string(db::Store&, const std::string&)>;
  // Keys have the form type/format. A new key also needs its words in the accepted lists of the
  // help table, because screening refuses other values before this lookup is reached.
  static const std::map<std::string, Build> documents = {
      {"findings/pdf",
       [](db::Store& s, const std::string& c) {
         return report::FindingsPDF(report::BuildFindings(s, c));
       }},
      {"findings/xlsx",
       [](db::Store& s, const std::string& c) {
         return xlsx::WriteWorkbook(report::FindingsSheets(report::BuildFindings(s, c)));
       }},
      {"recon/pdf",
       [](db::Store& s, const std::string& c) {
         return report::ReconPDF(report::BuildRecon(s, c));
       }},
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
  const auto it = documents.find(type + "/" + format);
  if (it == documents.end()) {
    std::fputs("report requires --type findings|recon|cashapp and --format pdf|xlsx\n", stderr);
    return 1;
  }

  std::string bytes;
  try {
    bytes = it->second(store, company);
  } catch (const std::exception& e) {
    return failedStep("report", e);
  }

  // Without --out, the type recon and the format xlsx give quarvel-recon-report.xlsx in the
  // current directory.
  const std::string path = outArg.empty() ? "quarvel-" + type + "-report." + format : outArg;
  try {
    util::writeFile(path, bytes, 0644);
  } catch (const std::exception& e) {
    return failedStep("write report", e);
  }
  std::printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
  return 0;
}

}  // namespace qv::cli
