// The workbench server driven over HTTP, in process, on a free loopback port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "db/db.h"
#include "pack/pack.h"
#include "report/report.h"
#include "util/file.h"
#include "util/json.h"
#include "web/fixture_test.h"
#include "web/internal.h"
#include "web/web.h"
#include "xlsx/xlsx.h"

namespace qv::web {
namespace {

using namespace testing;

// ---- routing, static files, companies -------------------------------------------

TEST_F(ServerTest, UnknownPathsAnswerThePlainNotFound) {
  // The lookup takes the path as it stands: "/static/../static/app.js" becomes the key
  // "static/../static/app.js", which names no file even though "static/app.js" exists. The paths
  // under "/static/" fail in serveStatic, the others match no API pattern in full and end in
  // serveIndex, which accepts nothing but "/".
  for (const char* path : {"/nothing", "/static/missing.js", "/api/findings/", "/static/",
                           "/api/summary/x", "/static/../static/app.js"}) {
    auto r = get(path);
    // A result without a response, as after a failed connection, is false and must not be
    // dereferenced, so the test stops here before the checks below use it.
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found\n") << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  // Any method reaches the catch-all.
  auto r = post("/nothing", "{}");
  // The catch-all is registered for POST too, so the body is read first and serveIndex then
  // refuses the path. A 404 from the library itself would lack this text.
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found\n");
}

// The same index page goes out by two ways with two sources for its type: "/" has it fixed in
// serveIndex, while "/static/index.html" has neither the .css nor the .js ending and gets its type
// from sniffType, which looks at the opening bytes.
TEST_F(ServerTest, IndexAndStaticFilesComeFromMemory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/static/app.js", "text/javascript"},
      {"/static/style.css", "text/css"},
      {"/static/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) {
    auto r = get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), type) << path;
    // Neither the serving functions nor the default headers set a caching rule, and this keeps it
    // so.
    EXPECT_FALSE(r->has_header("Cache-Control")) << path;
  }
  // The expected text is read from the source tree, so whatever carries the page into the server
  // must leave each byte alone, line endings included.
  const std::string index =
      util::readFile(std::string(QV_SOURCE_DIR) + "/src/web/static/index.html");
  EXPECT_EQ(get("/")->body, index);
  EXPECT_EQ(get("/static/index.html")->body, index);
}

// The page's labels.js is the one the build wrote: every rule's sentence as
// the reports have it, none left out.
TEST_F(ServerTest, LabelsCarryEveryRuleSentence) {
  const std::string body = get("/static/labels.js")->body;
  for (const auto& [code, text] : report::ruleTexts()) {
    std::string js;  // the sentence as a single-quoted string
    // Quotes and backslashes get a backslash in front, as a single-quoted script string needs:
    // it's becomes it\'s. Without this a sentence with an apostrophe would never be found in the
    // served script.
    for (char c : text) js += c == '\'' || c == '\\' ? std::string{'\\', c} : std::string{c};
    // The search text includes the indent, the code, the colon and both quotes, so a sentence has
    // to be the value of its own code. Finding it elsewhere in the script, or under another code,
    // does not count.
    EXPECT_NE(body.find("  " + code + ": '" + js + "'"), std::string::npos) << code;
  }
  // With no rule texts at all the loop above would pass without checking anything. An empty object
  // literal in the script is therefore refused separately.
  EXPECT_EQ(body.find("({})"), std::string::npos);
}

// Neither request names a company or brings a file, yet the answer is about the method: it has to
// be checked before the form is looked at.
TEST_F(ServerTest, PreviewAcceptsOnlyPost) {
  expectError(get("/api/import/preview"), 405, "POST only");
  expectError(client().Put("/api/import/preview", "x", "text/plain"), 405, "POST only");
}

// A POST with a name creates the company if it is missing and then answers with the same list as a
// GET, so each step can compare the whole list.
TEST_F(ServerTest, Companies) {
  auto r = get("/api/companies");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"companies\":[]}\n");

  // The raw string leaves the \t to the JSON parser, which turns it into a tab. trimSpace then
  // removes it with the blanks, and the stored name is "Acme".
  EXPECT_EQ(post("/api/companies", R"({"name":"  Acme \t"})")->body,
            "{\"companies\":[\"Acme\"]}\n");
  // FindCompany now knows the name, so companyID takes the existing id and the list does not grow.
  EXPECT_EQ(post("/api/companies", R"({"name":"Acme"})")->body, "{\"companies\":[\"Acme\"]}\n");
  EXPECT_EQ(post("/api/companies", R"({"name":"beta"})")->body,
            "{\"companies\":[\"Acme\",\"beta\"]}\n");

  // Five ways to an empty name: empty as sent, empty after trimming, two bodies that decodeBody
  // refuses, and a number, for which stringField returns an empty string. As companies passes no
  // flag for bad fields, none of them is answered with "bad body".
  for (const char* body : {R"({"name":""})", R"({"name":"   "})", "not json", "", R"({"name":7})"})
    expectError(post("/api/companies", body), 400, "company is required");

  // Other methods list.
  r = client().Put("/api/companies", R"({"name":"Gamma"})", "application/json");
  // The body with "Gamma" is read but not used, because the name is taken from POST requests
  // alone.
  EXPECT_EQ(r->body, "{\"companies\":[\"Acme\",\"beta\"]}\n");

  // Texts are escaped for embedding in HTML and come back intact.
  r = post("/api/companies", R"({"name":"<b>&"})");
  EXPECT_NE(r->body.find("\"\\u003cb\\u003e\\u0026\""), std::string::npos) << r->body;
  // The company created last comes first, since "<" sorts before the letters: the list is ordered
  // by name and not by creation.
  EXPECT_EQ(json(r)["companies"][0], "<b>&");
}

// The whole body is compared as text, which fixes the order of the keys and of the statuses as
// well. Other tests rely on that order when they read statuses[0] as the pending entry.
TEST_F(ServerTest, SummaryOfANewCompany) {
  expectError(get("/api/summary"), 400, "company is required");
  auto r = get("/api/summary?company=New%20Co");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            R"({"imports":0,"invoices":0,"lastRun":null,"payments":0,"riskConfirmed":"$0.00",)"
            R"("riskPending":"$0.00","statuses":[{"status":"pending","count":0,"risk":"$0.00"},)"
            R"({"status":"confirmed","count":0,"risk":"$0.00"},)"
            R"({"status":"vendor_contact","count":0,"risk":"$0.00"},)"
            R"({"status":"valid","count":0,"risk":"$0.00"}],"vendors":0})"
            "\n");
  // Reading names no company into being.
  for (const char* path : {"/api/findings?company=New%20Co", "/api/recon?company=New%20Co",
                           "/api/cashapp?company=New%20Co", "/api/imports?company=New%20Co",
                           "/api/report?company=New%20Co&type=recon&format=xlsx"}) {
    EXPECT_EQ(get(path)->status, 200) << path;
  }
  EXPECT_EQ(json(get("/api/imports?company=New%20Co"))["imports"], Json::array());
  // An empty list shows that none of the reads above took the way of companyID, which creates a
  // missing company. readCompanyID leaves the id at 0 for an unknown name instead.
  EXPECT_EQ(json(get("/api/companies"))["companies"], Json::array());
}

// ---- import ---------------------------------------------------------------------

const char* kPayments3 =
    "Date,Vendor,Invoice No,Amount,Method\n"
    "2024-03-01,Acme Ltd,INV-1,100.00,ACH\n"
    "2024-03-02,Beta Co,INV-2,250.50,Check\n"
    "2024-03-03,Gamma,INV-3,75.25,Wire\n";

TEST_F(ServerTest, PreviewChecksCompanyBeforeFile) {
  // The arguments of upload are the company, the record kind, the file name, the content and,
  // optionally, the preset. With both company and file missing, the company is the one complained
  // about.
  expectError(upload("", "payments", "", ""), 400, "company is required");
  expectError(upload("", "payments", "p.csv", kPayments3), 400, "company is required");
  // An empty file name stands for a form without a file. The next upload does name a file, with no
  // content, and so gets as far as the reader.
  expectError(upload("Acme", "payments", "", ""), 400, "file is required");
  auto r = upload("Acme", "payments", "empty.csv", "");
  EXPECT_EQ(r->status, 400);
  // rfind with position 0 tests for a prefix. What follows it is the reader's own wording and is
  // left open here.
  EXPECT_EQ(json(r)["error"].get<std::string>().rfind("could not read file: ", 0), 0u) << r->body;
  r = client().Post("/api/import/preview", "{}", "application/json");
  expectError(r, 400, "bad upload: request Content-Type isn't multipart/form-data");
}

TEST_F(ServerTest, PreviewReadsByExtensionAndSamplesFiveRows) {
  // A workbook named in capitals is read as a workbook ...
  xlsx::Sheet sheet{"Sheet1", {}, {}};
  // The first row holds the headers, so the twelve rows added below are the ones the preview
  // should count.
  sheet.Rows.push_back({xlsx::textCell("Date"), xlsx::textCell("Vendor"),
                        xlsx::textCell("Invoice No"), xlsx::textCell("Amount")});
  for (int i = 1; i <= 12; ++i)
    sheet.Rows.push_back({xlsx::textCell("2024-03-01"), xlsx::textCell("V" + std::to_string(i)),
                          xlsx::textCell("N" + std::to_string(i)), xlsx::textCell("10.00")});
  // The preset is empty here, and the preview reports it as "generic" below.
  auto r = upload("Acme", "payments", "Payments.XLSX", xlsx::WriteWorkbook({sheet}), "");
  ASSERT_EQ(r->status, 200) << r->body;
  Json j = json(r);
  EXPECT_EQ(j["headers"], Json::array({"Date", "Vendor", "Invoice No", "Amount"}));
  EXPECT_EQ(j["rows"], 12);
  // The sample stops at five rows although twelve were read; its last entry is therefore the row
  // of V5.
  ASSERT_EQ(j["sample"].size(), 5u);
  EXPECT_EQ(j["sample"][4], Json::array({"2024-03-01", "V5", "N5", "10.00"}));
  EXPECT_EQ(j["source"], "Auto-mapped (preset: generic)");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["missing"], Json::array());
  EXPECT_EQ(j["token"].get<std::string>().size(), 32u);

  // ... and anything else as CSV.
  r = upload("Acme", "payments", "payments.txt", kPayments3, "quickbooks");
  ASSERT_EQ(r->status, 200) << r->body;
  j = json(r);
  EXPECT_EQ(j["rows"], 3);
  EXPECT_EQ(j["sample"].size(), 3u);
  // The numbers are column positions counted from 0: Date is 0, Vendor 1, Invoice No 2, Amount 3
  // and Method 4. The file has no id column, which is written as -1.
  EXPECT_EQ(j["mapping"].dump(),
            R"({"id":-1,"vendor":1,"invoice_no":2,"date":0,"amount":3,"method":4})");
  EXPECT_EQ(j["source"], "Auto-mapped (preset: quickbooks)");
  // Keys of the answer are in byte order.
  std::vector<std::string> keys;
  // Json keeps keys in the order they were inserted, as the mapping above shows, so walking the
  // object reveals the order in which the answer was written.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // No temporary upload outlives its request.
  EXPECT_TRUE(fs::is_empty(server_->uploadDir()));
}

TEST_F(ServerTest, ConfirmConsumesTheTokenAndSavesProfiles) {
  // An import takes two requests. The preview hands out a token and a suggested mapping, and the
  // confirmation sends both back, with the mapping changed where the user wants it.
  Json prev = json(upload("Acme", "payments", "p.csv", kPayments3));
  Json body = {{"token", prev["token"]}, {"mapping", prev["mapping"]}, {"saveProfile", "qb"}};
  auto r = post("/api/import/confirm", body.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(
      r->body,
      R"({"ambiguousDates":0,"new":3,"profileSaved":"qb","rejected":[],"replaced":0,"skippedEmpty":0,"stored":3})"
      "\n");
  // The first confirmation used the token up, so repeating it cannot store the rows a second time.
  // An empty token gets the same answer as a spent one.
  expectError(post("/api/import/confirm", body.dump()), 400, "preview expired; upload again");
  expectError(post("/api/import/confirm", R"({"token":""})"), 400, "preview expired; upload again");
  // A body that does not decode and a token of the wrong type are told apart from an unknown
  // token: the first two are malformed requests, for which uploading again would not help.
  expectError(post("/api/import/confirm", "{"), 400, "bad body");
  expectError(post("/api/import/confirm", R"({"token":5})"), 400, "bad body");

  // The same headers now match the saved profile, whatever the preset.
  prev = json(upload("Acme", "payments", "again.csv", kPayments3, "xero"));
  // The preset "xero" was asked for, but the profile saved as "qb" by the first confirmation takes
  // precedence when the headers match.
  EXPECT_EQ(prev["source"], "Saved profile matched: qb");
  EXPECT_EQ(prev["ok"], true);
  EXPECT_EQ(prev["missing"], Json::array());
  // ... but not for another kind.
  EXPECT_EQ(json(upload("Acme", "invoices", "inv.csv", kPayments3))["source"],
            "Auto-mapped (preset: generic)");

  // An incomplete mapping uses the token up.
  Json bad = prev["mapping"];
  // A position of -1 means that no column is assigned, which payments do not accept for the date.
  bad["date"] = -1;
  body = {{"token", prev["token"]}, {"mapping", bad}};
  expectError(post("/api/import/confirm", body.dump()), 400,
              "mapping is incomplete for kind payments: check the required columns");
  body["mapping"] = prev["mapping"];
  // The mapping is complete again, so the one thing that can still be wrong is the token, spent by
  // the refused attempt.
  expectError(post("/api/import/confirm", body.dump()), 400, "preview expired; upload again");

  // A role left out of the mapping object reads column 0, here the date.
  prev = json(upload("Acme", "payments", "p2.csv", kPayments3));
  body = {
      {"token", prev["token"]},
      {"mapping", {{"id", -1}, {"vendor", 1}, {"invoice_no", 2}, {"amount", 3}, {"method", -1}}}};
  r = post("/api/import/confirm", body.dump());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json(r)["stored"], 3);
  // The same rows again take the place of those stored before.
  EXPECT_EQ(json(r)["new"], 0);
  // Leaving out the method column does not turn the rows into new records: all three are
  // recognised and none is stored twice.
  EXPECT_EQ(json(r)["replaced"], 3);

  const Json summary = json(get("/api/summary?company=Acme"));
  // Two imports of the same three rows leave three payments. The count of imports is 2, as the
  // confirmation refused for its mapping left no batch behind.
  EXPECT_EQ(summary["payments"], 3);
  EXPECT_EQ(summary["imports"], 2);
}

TEST_F(ServerTest, ImportsListedUndoneAndCompanyDeleted) {
  importCsv("Acme", "payments", kPayments3);
  importCsv("Acme", "payments", "Date,Vendor,Invoice No,Amount\n2024-04-01,Delta,INV-9,5.00\n");
  importCsv("Other", "payments", kPayments3);
  const Json listed = json(get("/api/imports?company=Acme"))["imports"];
  ASSERT_EQ(listed.size(), 2u);
  // Batches are listed newest first, so index 1 is the import made first, with the three payments.
  EXPECT_EQ(listed[1]["file"], "payments.csv");
  EXPECT_EQ(listed[1]["stored"], 3);
  EXPECT_EQ(listed[1]["rejected"], 0);
  EXPECT_EQ(listed[1]["kind"], "payments");
  const int64_t first = listed[1]["id"];

  // The batch exists but belongs to Acme. Asked for under another company, it is answered like one
  // that does not exist.
  expectError(post("/api/import/undo", Json({{"company", "Other"}, {"id", first}}).dump()), 404,
              "import not found");
  // An id in quotes is refused and not converted, even when its text is a number.
  expectError(post("/api/import/undo", R"({"company":"Acme","id":"1"})"), 400, "bad body");
  // The total is 430.75 at this point: 100.00, 250.50, 75.25 and 5.00. Reading it before the undo
  // makes the server compute and keep a reconciliation; without this read, the check after the
  // undo could not notice a stale one.
  EXPECT_NE(json(get("/api/recon?company=Acme"))["paymentsTotal"], "$5.00");
  auto r = post("/api/import/undo", Json({{"company", "Acme"}, {"id", first}}).dump());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json(get("/api/recon?company=Acme"))["paymentsTotal"],
            "$5.00");  // not the one kept from before
  EXPECT_EQ(json(r)["removed"], 3);
  EXPECT_EQ(json(r)["restored"], 0);  // the batch replaced nothing
  const std::string at = json(r)["undoneAt"];
  // What remains is the April payment from the second import. The same three rows under Other
  // belong to another company and are untouched.
  EXPECT_EQ(json(get("/api/summary?company=Acme"))["payments"], 1);
  EXPECT_EQ(json(get("/api/summary?company=Acme"))["imports"], 1);
  EXPECT_EQ(json(get("/api/summary?company=Other"))["payments"], 3);
  // The undone batch stays listed with its time; undoing it again is refused.
  const Json after = json(get("/api/imports?company=Acme"))["imports"];
  ASSERT_EQ(after.size(), 2u);
  // The time in the list must be the one returned by the undo, and the other batch shows an empty
  // string, not null, for never undone.
  EXPECT_EQ(after[1]["undoneAt"], at);
  EXPECT_EQ(after[0]["undoneAt"], "");
  expectError(post("/api/import/undo", Json({{"company", "Acme"}, {"id", first}}).dump()), 409,
              "import already undone at " + at);

  // companyDelete compares the confirmation with the name exactly, so a difference in case is
  // enough to refuse it.
  expectError(post("/api/company/delete", R"({"name":"Acme","confirm":"acme"})"), 400,
              "type the company's name to confirm");
  // Here the confirmation matches, and the request gets as far as FindCompany, which finds
  // nothing.
  expectError(post("/api/company/delete", R"({"name":"Ghost","confirm":"Ghost"})"), 404,
              "company not found");
  r = post("/api/company/delete", R"({"name":"Acme","confirm":"Acme"})");
  ASSERT_EQ(r->status, 200) << r->body;
  // The deletion reports both import batches, the undone one included, although the summary
  // counted one. The single record is the payment that the undo left.
  EXPECT_EQ(r->body, R"({"decisions":0,"deleted":"Acme","imports":2,"records":1,"runs":0})"
                     "\n");
  EXPECT_EQ(json(get("/api/companies"))["companies"], Json::array({"Other"}));
  // A deleted name reads like one that was never used: zero counts and no error.
  EXPECT_EQ(json(get("/api/summary?company=Acme"))["imports"], 0);
}

TEST_F(ServerTest, BankImportWithoutPartyOrReference) {
  // The file has a date and an amount, but the automatic mapping takes neither "Cheque No" nor
  // "Narration" for the party or the reference, so both roles are reported missing.
  const Json prev = json(upload("Acme", "bank", "bank.csv",
                                "Date,Amount,Cheque No,Narration\n"
                                "2024-03-01,-100.00,001,x\n"
                                "2024-03-02,-20.00,002,y\n"));
  EXPECT_EQ(prev["ok"], false);
  EXPECT_EQ(prev["missing"], Json::array({"vendor", "invoice_no"}));
  // What the automatic mapping looked for, per missing role, so the page can say so.
  EXPECT_EQ(prev["tried"].size(), 2u);
  // The names tried are given in their normalised form, in lower case and without blanks: "Invoice
  // No" would be compared as "invoiceno".
  EXPECT_EQ(prev["tried"]["vendor"][0], "vendor");
  EXPECT_EQ(prev["tried"]["invoice_no"][0], "invoiceno");
  // The user leaves both missing roles at -1 and the confirmation accepts it. For bank lines, a
  // preview with ok false is therefore a hint and does not block the import.
  const Json mapping = {{"id", -1},  {"vendor", -1}, {"invoice_no", -1},
                        {"date", 0}, {"amount", 1},  {"method", -1}};
  auto r =
      post("/api/import/confirm", Json({{"token", prev["token"]}, {"mapping", mapping}}).dump());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json(r)["stored"], 2);
  // No saveProfile was sent, and the answer says so with an empty string while keeping the key.
  EXPECT_EQ(json(r)["profileSaved"], "");
  EXPECT_EQ(store_->Records().LoadBankLines(store_->Companies().CompanyID("Acme")).size(), 2u);
}

TEST_F(ServerTest, ImportWithEveryRowRejected) {
  // Each of the three filled rows fails for a different reason: no vendor, an unreadable date, and
  // an amount without digits. The blank line between them is not reported as rejected.
  const Json c = importCsv("Acme", "payments",
                           "Date,Vendor,Invoice No,Amount\n"
                           "2024-03-01,,INV-1,10.00\n"
                           "nodate,Beta,INV-2,10.00\n"
                           "\n"
                           "2024-03-03,Gamma,INV-3,USD\n");
  EXPECT_EQ(c["stored"], 0);
  ASSERT_EQ(c["rejected"].size(), 3u);
  // Rows are numbered as in the file, starting at 1 with the header, so the first data row is row
  // 2 and the user can find it in a spreadsheet.
  EXPECT_EQ(c["rejected"][0].dump(),
            R"({"Row":2,"Field":"vendor","Value":"","Reason":"empty party/vendor"})");
  EXPECT_EQ(c["rejected"][1]["Field"], "date");
  EXPECT_EQ(c["rejected"][2]["Reason"], "no digits in amount \"USD\"");
}

// The confirmation stores chunk by chunk while the next rows are made: a
// record the store refuses in the first chunk fails it with the store's
// text, and nothing of the batch is left.
TEST_F(ServerTest, ConfirmRefusedByTheStoreLeavesNothing) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "t.db").c_str(), &c), SQLITE_OK);
  // The trigger is added through a separate connection to the server's own database file. It
  // aborts any insert of vendor B with a text that the test can recognise, and lets other vendors
  // pass.
  ASSERT_EQ(sqlite3_exec(c,
                         "CREATE TRIGGER no_b BEFORE INSERT ON payments WHEN NEW.vendor = 'B' "
                         "BEGIN SELECT RAISE(ABORT, 'B refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(c);
  // The refused vendor is on the first data row and so in the first chunk. The 200000 rows behind
  // it keep later chunks in preparation when the failure arrives.
  std::string csv = "Date,Vendor,Invoice No,Amount\n2024-03-01,B,0,1.00\n";
  for (int i = 1; i <= 200000; ++i) csv += "2024-03-01,A," + std::to_string(i) + ",1.00\n";
  const Json prev = json(upload("Acme", "payments", "many.csv", csv));
  const Json body = {{"token", prev["token"]}, {"mapping", prev["mapping"]}};
  // The trigger's text has to come through unchanged, with 500: the failure is the store's and not
  // a mistake in the request.
  expectError(post("/api/import/confirm", body.dump()), 500, "B refused");
  EXPECT_EQ(json(get("/api/imports?company=Acme"))["imports"], Json::array());
  // The trigger is still in place but concerns B alone. A normal import must work again, so the
  // failed one may not leave a transaction open or the store locked.
  EXPECT_EQ(
      importCsv("Acme", "payments", "Date,Vendor,Invoice No,Amount\n2024-03-01,A,1,1\n")["stored"],
      1);
}

// ---- audit and review ---------------------------------------------------------------

TEST_F(ServerTest, AuditStoresRunsWithAmountsAtRisk) {
  // A body that is not JSON counts as one without a company, as it does when a company is created,
  // and is not answered with "bad body".
  expectError(post("/api/audit", "{}"), 400, "company is required");
  expectError(post("/api/audit", "nonsense"), 400, "company is required");

  auto r = post("/api/audit", R"({"company":"Empty"})");
  ASSERT_EQ(r->status, 200) << r->body;
  Json run = json(r);
  EXPECT_EQ(run["PayGroups"], 0);
  EXPECT_EQ(run["InvGroups"], 0);
  std::vector<std::string> keys;
  for (auto it = run.begin(); it != run.end(); ++it) keys.push_back(it.key());
  // The order of the keys is compared too. A run is written in its own field order, unlike the
  // answers whose keys are sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"RunID", "RanAt", "PayGroups", "PayPairs", "InvGroups",
                                            "InvPairs", "Orphans"}));
  // The stored run, read back through the summary, must equal the one the audit answered with,
  // time included.
  EXPECT_EQ(json(get("/api/summary?company=Empty"))["lastRun"], run);

  // The two payments differ in their ID and in nothing else, so they form one group of two
  // members.
  const char* twice =
      "ID,Date,Vendor,Invoice No,Amount\n"
      "P1,2024-03-01,Acme Ltd,INV-100,100.00\n"
      "P2,2024-03-01,Acme Ltd,INV-100,100.00\n";
  importCsv("NoReg", "payments", twice);
  importCsv("Reg", "payments", twice);
  importCsv("Reg", "invoices",
            "ID,Date,Vendor,Invoice No,Amount\nI1,2024-02-01,Acme Ltd,INV-100,150.00\n");
  // Both companies paid 200.00. Without a register one payment of 100.00 is taken as due and the
  // other is at risk, 10000 cents. With a registered invoice of 150.00 the excess is 50.00, 5000
  // cents.
  for (const auto& [company, cents] : {std::pair{"NoReg", 10000}, std::pair{"Reg", 5000}}) {
    r = post("/api/audit", Json({{"company", company}}).dump());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json(r)["PayGroups"], 1);
    const Json items = json(get(std::string("/api/findings?company=") + company))["items"];
    ASSERT_EQ(items.size(), 1u) << company;
    EXPECT_EQ(items[0]["riskCents"], cents) << company;
    EXPECT_EQ(items[0]["risk"], money(cents));
    EXPECT_EQ(items[0]["members"], 2);
    EXPECT_EQ(items[0]["vendor"], "Acme Ltd");
    EXPECT_EQ(items[0]["invoiceNos"], "INV-100");
    EXPECT_EQ(items[0]["status"], "pending");
    const Json s = json(get(std::string("/api/summary?company=") + company));
    EXPECT_EQ(s["riskPending"], money(cents));
    EXPECT_EQ(s["statuses"][0]["count"], 1);
  }
  // Each audit leaves its time split in the debug log.
  std::lock_guard lock(debugMu_);
  // Each post waited for its answer, so the entries are in the order of the audits. The assertion
  // also keeps the index 2 below within range.
  ASSERT_EQ(debug_.size(), 3u);  // Empty, NoReg, Reg
  // The counts of 1 invoice and 2 payments belong to Reg, the third company audited. Company id
  // and times vary between runs, so the pattern leaves them open.
  const std::regex split(R"(audit of company \d+ \(1 invoices, 2 payments\): load [0-9.]+ ms, )"
                         R"(audit [0-9.]+ ms, save [0-9.]+ ms)");
  EXPECT_TRUE(std::regex_match(debug_[2], split)) << debug_[2];
}

TEST_F(ServerTest, FindingsPagingAndLimits) {
  // 101 pairs of duplicate payments, each its own group, risks 1.00 to 101.00.
  std::string csv = "ID,Date,Vendor,Invoice No,Amount\n";
  for (int i = 1; i <= 101; ++i) csv += duplicatePair(i);
  importCsv("Big", "payments", csv);
  // 101 groups are one more than the default page of 100 holds, so a page cut at the limit can be
  // told from a complete one.
  ASSERT_EQ(json(post("/api/audit", R"({"company":"Big"})"))["PayGroups"], 101);

  // A limit outside 1 to 500, or one that is no number, falls back to 100 and is not moved to the
  // nearest bound: 501 gives 100 items, whereas 500 gives all 101. The last case reads the one
  // item behind the first hundred.
  const std::pair<const char*, size_t> limits[] = {
      {"", 100},           {"&limit=0", 100},   {"&limit=-5", 100}, {"&limit=501", 100},
      {"&limit=abc", 100}, {"&limit=500", 101}, {"&limit=2", 2},    {"&limit=1&offset=100", 1},
  };
  for (const auto& [query, n] : limits) {
    const Json j = json(get(std::string("/api/findings?company=Big") + query));
    EXPECT_EQ(j["items"].size(), n) << query;
    EXPECT_EQ(j["total"], 101) << query;
  }
  Json j = json(get("/api/findings?company=Big&limit=2&offset=1"));
  // Without a sort the highest risk comes first: 101.00, 100.00, 99.00. Skipping one leaves 10000
  // and 9900 cents.
  EXPECT_EQ(j["items"][0]["riskCents"], 10000);
  EXPECT_EQ(j["items"][1]["riskCents"], 9900);
  j = json(get("/api/findings?company=Big&kind=invoices"));
  EXPECT_EQ(j.dump(), R"({"items":[],"total":0})");
  EXPECT_EQ(json(get("/api/findings?company=Big&status=confirmed"))["total"], 0);
  EXPECT_EQ(get("/api/findings?company=Nobody")->body, "{\"items\":[],\"total\":0}\n");
  // The sort parameter brings the run's id into the answer merely by being present, even when
  // empty. A company without a run has null there.
  EXPECT_EQ(get("/api/findings?company=Nobody&sort=")->body,
            "{\"items\":[],\"runId\":null,\"total\":0}\n");

  // Search, sort and every id of the view: "Vendor K79190" holds risk 10.00.
  j = json(get("/api/findings?company=Big&q=%20k79190%20&sort=score&ids=all"));
  // The query decodes to k79190 with a blank on each side. It still finds "Vendor K79190", so the
  // search trims its text and ignores case.
  EXPECT_EQ(j["total"], 1);
  ASSERT_EQ(j["items"].size(), 1u);
  EXPECT_EQ(j["items"][0]["riskCents"], 1000);
  EXPECT_EQ(j["ids"], Json::array({j["items"][0]["id"]}));
  EXPECT_GT(j["runId"], 0);
  j = json(get("/api/findings?company=Big&q=inv-1010&sort=vendor&limit=500&ids=all"));
  EXPECT_EQ(j["total"], 2);  // INV-10100 and INV-10101
  // Sorted by vendor, the pair with risk 100.00 comes before the one with 101.00. The order by
  // risk would have put them the other way round.
  EXPECT_EQ(j["items"][0]["vendor"], "Vendor W791900");
  EXPECT_EQ(j["ids"].size(), 2u);
  j = json(get("/api/findings?company=Big&sort=vendor&limit=1&offset=100&ids=all"));
  EXPECT_EQ(j["items"].size(), 1u);
  // The page holds one item, but the ids cover the whole view. The item at offset 100 must be the
  // id at index 100, so page and id list have to share one order.
  EXPECT_EQ(j["ids"].size(), 101u);
  EXPECT_EQ(j["ids"][100], j["items"][0]["id"]);
}

TEST_F(ServerTest, FindingDetailAndDecisions) {
  const int64_t id = auditedPair();
  const std::string detailPath = "/api/finding?company=Acme&id=" + std::to_string(id);

  // An id that is zero, absent, unreadable or unknown is one and the same case. Some of these
  // requests also lack a company, and the finding is still what is reported missing.
  for (const char* path : {"/api/finding?company=Acme&id=0", "/api/finding?company=Acme",
                           "/api/finding?id=abc", "/api/finding?id=99999", "/api/finding"})
    expectError(get(path), 404, "finding not found");
  // The finding exists here, so the missing company is now what stops the request.
  expectError(get("/api/finding?id=" + std::to_string(id)), 400, "company is required");

  Json d = json(get(detailPath));
  EXPECT_EQ(d["kind"], "payments");
  EXPECT_EQ(d["history"], Json::array());
  EXPECT_EQ(d["risk"], "$100.00");
  ASSERT_EQ(d["members"].size(), 2u);
  EXPECT_EQ(d["members"][0].dump(),
            R"({"id":"P1","vendor":"Acme Ltd","invoiceNo":"INV-100","date":"2024-03-01",)"
            R"("amount":"$100.00","method":"ACH"})");
  // P2 has no method, and its entry leaves the key out where it could have shown an empty text.
  EXPECT_FALSE(d["members"][1].contains("method"));
  ASSERT_FALSE(d["pairs"].empty());
  EXPECT_EQ(d["pairs"][0]["a"], "P1");
  // Another company's finding is not shown under this one's name, known or not.
  ASSERT_EQ(post("/api/companies", R"({"name":"Other"})")->status, 200);
  // A company that exists and one that does not give the same answer, so the reply does not reveal
  // that the finding belongs to someone else.
  for (const char* company : {"Other", "Nobody"})
    expectError(get("/api/finding?company=" + std::string(company) + "&id=" + std::to_string(id)),
                404, "finding not found");

  const auto decide = [&](const Json& body) { return post("/api/disposition", body.dump()); };
  // Statuses are compared with their case: "Confirmed" is not "confirmed". The request after it
  // has no company either and gets the same answer, so the status is checked first.
  expectError(decide({{"company", "Acme"}, {"id", id}, {"status", "Confirmed"}}), 400,
              "invalid status");
  expectError(decide({{"id", id}, {"status", "Confirmed"}}), 400, "invalid status");
  // The id must be a whole JSON number. Text is not converted and 1.5 is not rounded, as either
  // could address a finding the user did not mean.
  expectError(decide({{"company", "Acme"}, {"id", std::to_string(id)}, {"status", "valid"}}), 400,
              "bad body");
  expectError(decide({{"company", "Acme"}, {"id", 1.5}, {"status", "valid"}}), 400, "bad body");
  expectError(decide({{"id", id}, {"status", "valid"}}), 400, "company is required");
  // An unknown id is a missing finding, a missing or null one a wrong request; neither writes.
  expectError(decide({{"company", "Acme"}, {"id", 99999}, {"status", "valid"}}), 404,
              "finding not found");
  expectError(decide({{"company", "Acme"}, {"status", "valid"}}), 400, "finding id is required");
  expectError(decide({{"company", "Acme"}, {"id", nullptr}, {"status", "valid"}}), 400,
              "finding id is required");
  // The history is still empty after all the refused requests, so each of them was turned away
  // before anything was written.
  EXPECT_EQ(json(get(detailPath))["history"], Json::array());

  auto r = decide({{"company", "Acme"}, {"id", id}, {"status", "vendor_contact"}, {"note", "ask"}});
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  r = decide({{"company", "Acme"}, {"id", id}, {"status", "confirmed"}, {"note", "paid twice"}});
  EXPECT_EQ(r->status, 200);
  d = json(get(detailPath));
  EXPECT_EQ(d["status"], "confirmed");
  EXPECT_EQ(d["note"], "paid twice");
  // Each decision is added to the history, oldest first, and the finding shows the last one.
  // Entries use capitalised keys such as Status and Note, unlike the finding's own fields.
  ASSERT_EQ(d["history"].size(), 2u);
  EXPECT_EQ(d["history"][0]["Status"], "vendor_contact");
  EXPECT_EQ(d["history"][1]["Note"], "paid twice");
  EXPECT_EQ(json(get("/api/summary?company=Acme"))["riskConfirmed"], "$100.00");

  // The decision carries over to the same group in the next run.
  ASSERT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
  const Json item = json(get("/api/findings?company=Acme"))["items"][0];
  // Each run stores its findings anew, so the id changes while status and history follow the
  // group. Ids from an earlier run must not be used to address the current one.
  EXPECT_NE(item["id"], id);
  EXPECT_EQ(item["status"], "confirmed");
  EXPECT_EQ(json(get("/api/finding?company=Acme&id=" + item["id"].dump()))["history"].size(), 2u);
}

TEST_F(ServerTest, BulkDecisionsUndoSuppressionsAndExport) {
  std::string csv = "ID,Date,Vendor,Invoice No,Amount\n";
  for (int i = 1; i <= 3; ++i) csv += duplicatePair(i);
  importCsv("Acme", "payments", csv);
  ASSERT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
  importCsv("Other", "payments", "ID,Date,Vendor,Invoice No,Amount\n" + duplicatePair(9));
  ASSERT_EQ(post("/api/audit", R"({"company":"Other"})")->status, 200);
  const Json foreign = json(get("/api/findings?company=Other"))["items"][0]["id"];
  // Sorted by risk, ids[0] is the pair with the highest amount, the third one at 3.00. The export
  // further down relies on this when it expects the records P3-0 and P3-1.
  Json ids = json(get("/api/findings?company=Acme&sort=risk&ids=all"))["ids"];
  ASSERT_EQ(ids.size(), 3u);

  const auto bulk = [&](const Json& body) { return post("/api/dispositions", body.dump()); };
  // Three valid ids and one of another company: the whole request must fail and name the foreign
  // id, without deciding the other three.
  Json mixed = ids;
  mixed.push_back(foreign);
  expectError(bulk({{"company", "Acme"}, {"ids", mixed}, {"status", "valid"}}), 400,
              "not findings of this company: " + foreign.dump());
  // One element of the wrong type spoils the whole list; the valid number beside it is not used.
  expectError(bulk({{"company", "Acme"}, {"ids", {1, "2"}}, {"status", "valid"}}), 400, "bad body");
  expectError(bulk({{"company", "Acme"}, {"ids", Json::array()}, {"status", "valid"}}), 400,
              "finding ids are required");
  expectError(bulk({{"company", "Acme"}, {"ids", ids}, {"status", "Valid"}}), 400,
              "invalid status");
  EXPECT_EQ(json(get("/api/summary?company=Acme"))["statuses"][0]["count"], 3);  // nothing stored

  auto r =
      bulk({{"company", "Acme"}, {"ids", ids}, {"status", "confirmed"}, {"note", "double paid"}});
  ASSERT_EQ(r->status, 200) << r->body;
  const Json batch = json(r);
  EXPECT_EQ(batch["count"], 3);
  const std::string detail = "/api/finding?company=Acme&id=" + ids[0].dump();
  EXPECT_EQ(json(get(detail))["status"], "confirmed");

  // Undo of the whole batch, then of a single decision.
  r = post("/api/undo", Json({{"company", "Acme"}, {"batch", batch["batch"]}}).dump());
  // The batch number returned by the bulk decision is the handle for undoing it. None of the three
  // findings was decided again in between, so none is skipped.
  EXPECT_EQ(r->body, "{\"count\":3,\"ok\":true,\"skipped\":0}\n");
  Json d = json(get(detail));
  EXPECT_EQ(d["status"], "pending");
  // An undo removes nothing. It adds an entry that restores the earlier status and carries an
  // Undoes key, so the history grows from one entry to two.
  ASSERT_EQ(d["history"].size(), 2u);
  EXPECT_FALSE(d["history"][0].contains("Undoes"));
  EXPECT_EQ(d["history"][1]["Status"], "pending");
  EXPECT_TRUE(d["history"][1].contains("Undoes"));
  // The batch undo already took back the one decision of this finding, and an undo cannot itself
  // be undone by asking again.
  expectError(post("/api/undo", Json({{"company", "Acme"}, {"id", ids[0]}}).dump()), 400,
              "nothing to undo");
  expectError(post("/api/undo", Json({{"company", "Acme"}, {"id", foreign}}).dump()), 404,
              "finding not found");
  expectError(post("/api/undo", Json({{"company", "Acme"}}).dump()), 400,
              "finding id or batch is required");
  // The batch exists under Acme, but the company is part of the lookup, so Other cannot undo it.
  expectError(post("/api/undo", Json({{"company", "Other"}, {"batch", batch["batch"]}}).dump()),
              404, "batch not found");

  // Export of the view: one row per member record, in the view's order.
  post("/api/disposition",
       Json({{"company", "Acme"}, {"id", ids[0]}, {"status", "valid"}, {"note", "ok"}}).dump());
  r = get("/api/export?company=Acme&format=csv&status=valid");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"quarvel-queue-Acme.csv\"");
  // One finding has the status valid, and its two member records give two rows. Finding, status,
  // score, rules, decision and note are repeated in both, so that each row can be read without the
  // other.
  EXPECT_EQ(
      r->body,
      "Finding,Kind,Status,Score,Rules,Member,Vendor,Invoice no.,Date,Amount,Last decision,Note\n" +
          ids[0].dump() +
          ",payments,Reviewed — valid payment,95,Same invoice number (after normalisation); "
          "Amounts are identical; Same date,P3-0,Vendor D23757,INV-10003,2024-03-01,3.00,"
          "Reviewed — valid payment,ok\n" +
          ids[0].dump() +
          ",payments,Reviewed — valid payment,95,Same invoice number (after normalisation); "
          "Amounts are identical; Same date,P3-1,Vendor D23757,INV-10003,2024-03-01,3.00,"
          "Reviewed — valid payment,ok\n");
  // The search matches nothing and the export still answers with a workbook. A workbook is a zip
  // archive, which begins with the letters PK.
  r = get("/api/export?company=Acme&format=xlsx&q=nobody");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.substr(0, 2), "PK");
  expectError(get("/api/export?company=Acme&format=pdf"), 400, "format must be csv or xlsx");

  // A suppressed pair is gone from the next audit and back after lifting.
  const Json pair = json(get(detail))["pairs"][0];
  const auto suppress = [&](const Json& body) { return post("/api/suppressions", body.dump()); };
  expectError(suppress({{"company", "Acme"},
                        {"kind", "pair"},
                        {"recordKind", "payments"},
                        {"a", pair["a"]},
                        {"b", pair["b"]}}),
              400, "a note is required");
  // Bank lines have no pair findings, so a pair of them is refused even with both ids and a note
  // given.
  expectError(suppress({{"company", "Acme"},
                        {"kind", "pair"},
                        {"recordKind", "bank"},
                        {"a", "x"},
                        {"b", "y"},
                        {"note", "n"}}),
              400, "a pair needs two record ids of payments or invoices");
  expectError(suppress({{"company", "Acme"}, {"kind", "other"}, {"note", "n"}}), 400,
              "kind must be pair or vendor");
  // The two ids are sent in reverse order, b before a. The next audit must still leave the pair
  // out, so a suppressed pair holds in either order.
  r = suppress({{"company", "Acme"},
                {"kind", "pair"},
                {"recordKind", "payments"},
                {"a", pair["b"]},
                {"b", pair["a"]},
                {"note", "rent"}});
  ASSERT_EQ(r->status, 200) << r->body;
  const Json sid = json(r)["id"];
  // The vendor is typed in lower case while the records say "Vendor C15838". The label keeps the
  // typed form, but the audit below has to match it regardless of case.
  r = suppress(
      {{"company", "Acme"}, {"kind", "vendor"}, {"vendor", "vendor c15838"}, {"note", "utility"}});
  ASSERT_EQ(r->status, 200) << r->body;
  Json list = json(get("/api/suppressions?company=Acme"));
  ASSERT_EQ(list["active"].size(), 2u);
  // Active suppressions are listed newest first: the vendor, added second, is at index 0 and the
  // pair at index 1.
  EXPECT_EQ(list["active"][1]["note"], "rent");
  EXPECT_EQ(list["active"][0]["label"], "vendor c15838");
  ASSERT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
  EXPECT_EQ(json(get("/api/findings?company=Acme"))["total"],
            1);  // vendor C15838 and the pair are gone
  expectError(post("/api/suppressions/lift", Json({{"company", "Other"}, {"id", sid}}).dump()), 404,
              "suppression not found");
  ASSERT_EQ(post("/api/suppressions/lift", Json({{"company", "Acme"}, {"id", sid}}).dump())->status,
            200);
  ASSERT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
  // Lifting the pair's suppression brings that finding back, while the vendor stays suppressed:
  // two of the original three.
  EXPECT_EQ(json(get("/api/findings?company=Acme"))["total"], 2);
  // Two suppressions and one lifting make three entries: lifting adds to the trail and does not
  // erase what it ends.
  EXPECT_EQ(json(get("/api/suppressions?company=Acme"))["trail"].size(), 3u);
}

TEST_F(ServerTest, StoreFailuresAreNoAbsence) {
  const int64_t id = auditedPair();
  const std::string detail = "/api/finding?company=Acme&id=" + std::to_string(id);
  const std::string decision = Json({{"company", "Acme"}, {"id", id}, {"status", "valid"}}).dump();

  // A statement that fails ...
  sqlite3* c = nullptr;
  // The table is dropped through a second connection while the server runs, so the server meets
  // the damage on its next statement and not when it opens the file.
  ASSERT_EQ(sqlite3_open((dir_ / "t.db").c_str(), &c), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(c, "DROP TABLE findings", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
  // An empty result would read as "finding not found" with 404. The store's error has to come out
  // as 500 with its own text, so that a broken store is not taken for a missing finding.
  expectError(get(detail), 500, "no such table: findings");
  expectError(get("/api/findings?company=Acme"), 500, "no such table: findings");
  expectError(post("/api/disposition", decision), 500, "no such table: findings");

  // ... and a file that is no database any more are failures, not missing rows.
  {
    // Opened for reading and writing together, the file is not truncated: 100 bytes are
    // overwritten in place, which is exactly the header of an SQLite database. The block closes
    // the stream, so the bytes are written before the requests below.
    std::fstream f(dir_ / "t.db", std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(100, 'x');
  }
  for (const char* path :
       {"/api/companies", "/api/summary?company=Acme", "/api/recon?company=Acme",
        "/api/cashapp?company=Acme", "/api/report?company=Acme&type=recon&format=pdf"})
    expectError(get(path), 500, "file is not a database");
  expectError(post("/api/audit", R"({"company":"Acme"})"), 500, "file is not a database");
  expectError(upload("Acme", "payments", "p.csv", kPayments3), 500, "file is not a database");
}

// A row damaged by hand is a store failure naming it, not a finding without members.
TEST_F(ServerTest, DamagedRowsAreStoreFailuresNamingTheRow) {
  const int64_t id = auditedPair();
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "t.db").c_str(), &c), SQLITE_OK);
  // The statement itself succeeds and the table stays intact; the fault is in a value, which shows
  // when the server parses it.
  ASSERT_EQ(sqlite3_exec(c, "UPDATE findings SET members_json = 'nope'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(c);
  // The text names table, row and column. The detail, the list and the report must all give it, so
  // none of them may skip the damaged row and go on.
  const std::string error = "findings row " + std::to_string(id) + ": members_json is not JSON";
  expectError(get("/api/finding?company=Acme&id=" + std::to_string(id)), 500, error);
  expectError(get("/api/findings?company=Acme"), 500, error);
  expectError(get("/api/report?company=Acme&type=findings&format=pdf"), 500, error);
}

// ---- reconciliation, cash application, reports -----------------------------------------

TEST_F(ServerTest, ReconAndCashOfAnEmptyCompany) {
  // With no records the date falls back to 1970-01-01, the list of exceptions is null and the
  // counts are an empty object. A reader of this answer has to accept null where a list could
  // stand.
  EXPECT_EQ(get("/api/recon?company=Empty")->body,
            R"({"asOf":"1970-01-01","bankMatched":0,"bankNote":"no bank statement imported",)"
            R"("bankUnmatched":0,"countsByCategory":{},)"
            R"("exceptions":null,"glDifference":"$0.00","glNote":"GL comparison assumes the GL )"
            R"(extract covers the same period and population as the subledger data; a difference )"
            R"(can also mean a scope mismatch, which the reviewer must rule out first.",)"
            R"("glTotal":"$0.00","invoicesTotal":"$0.00","paymentsNotOnBank":0,)"
            R"("paymentsTotal":"$0.00","subledgerBalance":"$0.00","unpaidInvoices":0})"
            "\n");
  EXPECT_EQ(get("/api/cashapp?company=Empty")->body,
            R"({"applications":null,"countsByRule":{},"openInvoices":null,"totalApplied":"$0.00",)"
            R"("totalReceived":"$0.00","totalUnapplied":"$0.00","unapplied":null})"
            "\n");
  expectError(get("/api/recon"), 400, "company is required");
  expectError(get("/api/cashapp?company="), 400, "company is required");
}

TEST_F(ServerTest, ReconAndCashWithRecords) {
  importCsv("Acme", "invoices",
            "ID,Date,Vendor,Invoice No,Amount\nI1,2024-01-01,Acme Ltd,INV-1,100.00\n");
  importCsv("Acme", "gl", "Date,Amount,Reference,Description\n2024-02-15,87.50,J1,AP control\n");
  importCsv("Acme", "ar_invoices",
            "ID,Date,Customer,Invoice No,Amount\nA1,2024-01-05,Zed Inc,S-1,40.00\n");
  importCsv("Acme", "receipts",
            "ID,Date,Customer,Reference,Amount\nR1,2024-01-20,Zed Inc,S-1,40.00\n"
            "R2,2024-01-21,Nobody,,5.00\n");
  Json r = json(get("/api/recon?company=Acme"));
  // The ledger's 87.50 less the unpaid invoice of 100.00 gives -12.50. money puts the dollar sign
  // in front of the finished number, so the minus stands behind it.
  EXPECT_EQ(r["glDifference"], "$-12.50");
  // The date is the latest one among the records, that of the ledger line. Seen from there the
  // invoice of 1 January is 45 days old and is reported as aged.
  EXPECT_EQ(r["asOf"], "2024-02-15");
  EXPECT_EQ(r["unpaidInvoices"], 1);
  ASSERT_EQ(r["exceptions"].size(), 1u);
  EXPECT_EQ(r["exceptions"][0]["category"], "unpaid_invoice_aged");
  EXPECT_EQ(r["countsByCategory"], Json({{"unpaid_invoice_aged", 1}}));

  Json c = json(get("/api/cashapp?company=Acme"));
  ASSERT_EQ(c["applications"].size(), 1u);
  // R1 carries the reference S-1, which is the number of the customer's open invoice. R2 has
  // neither a reference nor an invoice of its customer and stays unapplied with its 5.00.
  EXPECT_EQ(c["applications"][0]["rule"], "REF_EXACT");
  EXPECT_EQ(
      c["unapplied"][0].dump(),
      R"({"ID":"R2","Customer":"Nobody","Date":"2024-01-21","AmountCents":500,"Reference":""})");
  // A1 is paid in full by R1, and with nothing left open the answer holds null and not an empty
  // list.
  EXPECT_EQ(c["openInvoices"], nullptr);
  EXPECT_EQ(c["totalUnapplied"], "$5.00");
}

TEST_F(ServerTest, ReconPagesExceptionsByAmount) {
  // Six payments without register invoices, two of them on the statement.
  importCsv("Acme", "payments",
            "ID,Date,Vendor,Invoice No,Amount\n"
            "P1,2024-03-01,A,1,10.00\nP2,2024-03-01,B,2,60.00\nP3,2024-03-01,C,3,30.00\n"
            "P4,2024-03-01,D,4,50.00\nP5,2024-03-01,E,5,20.00\nP6,2024-03-01,F,6,40.00\n");
  importCsv("Acme", "bank",
            "ID,Date,Amount,Reference,Description\nB1,2024-03-01,-10.00,,x\n"
            "B2,2024-03-02,-60.00,,y\nB3,2024-03-03,-99.00,,fee\n");
  const Json whole = json(get("/api/recon?company=Acme"));
  // Six payments without an invoice, four that are missing on the statement and one bank line
  // without a payment make eleven. B1 and B2 cover P1 and P2, although B2 is dated a day later.
  EXPECT_EQ(whole["exceptions"].size(), 11u);
  // No paging parameter was given, so the exceptions come complete and without a total.
  EXPECT_FALSE(whole.contains("total"));
  EXPECT_EQ(whole["bankNote"], "");

  const auto ids = [](const Json& page) {
    std::vector<std::string> out;
    for (const auto& e : page["exceptions"]) out.push_back(e["recordId"]);
    return out;
  };
  // Exceptions are ordered by amount, largest first: P4 50.00, P6 40.00, P3 30.00, P5 20.00. An
  // offset of 1 with a limit of 2 leaves P6 and P3. An offset at the 64-bit maximum must give an
  // empty page, so adding the limit to it may not overflow.
  const struct {
    std::string query;
    std::vector<std::string> ids;
    int64_t total;
  } cases[] = {
      {"category=payment_not_on_bank", {"P4", "P6", "P3", "P5"}, 4},
      {"category=payment_not_on_bank&limit=2&offset=1", {"P6", "P3"}, 4},
      {"category=payment_not_on_bank&offset=3", {"P5"}, 4},
      {"category=payment_not_on_bank&offset=9", {}, 4},
      {"category=bank_line_unmatched&limit=0&offset=-4", {"B3"}, 1},
      {"category=nothing", {}, 0},
      {"limit=1000&offset=9223372036854775807", {}, 11},
      {"limit=3", {"B3", "P2", "P4"}, 11},
  };
  for (const auto& c : cases) {
    const Json page = json(get("/api/recon?company=Acme&" + c.query));
    EXPECT_EQ(ids(page), c.ids) << c.query;
    EXPECT_EQ(page["total"], c.total) << c.query;
    // Totals and counts come whole with every page.
    EXPECT_EQ(page["countsByCategory"], whole["countsByCategory"]) << c.query;
    // The sum of all six payments, 10, 60, 30, 50, 20 and 40, whichever category or page was asked
    // for.
    EXPECT_EQ(page["paymentsTotal"], "$210.00") << c.query;
  }
}

TEST_F(ServerTest, ReconIsRecomputedAfterAnImportAndPerCompany) {
  importCsv("Acme", "payments",
            "ID,Date,Vendor,Invoice No,Amount\nP1,2024-03-01,A,1,10.00\nP2,2024-03-01,B,2,20.00\n");
  importCsv("Acme", "bank", "ID,Date,Amount,Reference,Description\nB1,2024-03-02,-10.00,,x\n");
  importCsv("Beta", "bank", "ID,Date,Amount,Reference,Description\nB9,2024-03-02,-5.00,,fee\n");
  // The page is limited to one exception, but the counts still describe the whole reconciliation.
  const auto counts = [&](const std::string& company) {
    return json(get("/api/recon?company=" + company + "&limit=1"))["countsByCategory"];
  };
  const Json acme = counts("Acme");
  // B1 covers P1, so P2 is the one missing on the statement. Neither payment has an invoice, which
  // makes two of the other category.
  EXPECT_EQ(acme, Json({{"payment_not_on_bank", 1}, {"payment_without_invoice", 2}}));
  EXPECT_EQ(counts("Beta"), Json({{"bank_line_unmatched", 1}}));
  // Asking for Acme again after Beta checks that a reconciliation kept for one company is not
  // handed out for the other.
  EXPECT_EQ(counts("Acme"), acme);
  importCsv("Acme", "bank", "ID,Date,Amount,Reference,Description\nB2,2024-03-03,-20.00,,y\n");
  // B2 covers P2, so its category disappears from the counts altogether and does not stay with a
  // zero. The result kept from the previous call would still show it.
  EXPECT_EQ(counts("Acme"), Json({{"payment_without_invoice", 2}}));
}

TEST_F(ServerTest, PortfolioAgreesWithEachCompanysViews) {
  EXPECT_EQ(get("/api/portfolio")->body, "{\"companies\":[]}\n");
  ASSERT_EQ(post("/api/demo", "{}")->status, 200);
  ASSERT_EQ(post("/api/companies", R"({"name":"Alpha"})")->status, 200);
  const Json p = json(get("/api/portfolio"));
  ASSERT_EQ(p["companies"].size(), 2u);
  // Alpha was created after the demo company but sorts before it. Never imported and never
  // audited, it has null for both events and zero amounts, and it still appears in the list.
  EXPECT_EQ(
      p["companies"][0].dump(),
      R"({"atRisk":"$0.00","atRiskCents":0,"awaitingReview":0,"bankUnmatched":0,)"
      R"("confirmedAtRisk":"$0.00","confirmedAtRiskCents":0,"glDifference":"$0.00",)"
      R"("glDifferenceCents":0,"lastAudit":null,"lastImport":null,"name":"Alpha","records":0,)"
      R"("unapplied":"$0.00","unappliedCents":0,"unappliedReceipts":0})");
  const Json d = p["companies"][1];
  // The portfolio has its own endpoint, while these three give the same figures one company at a
  // time. Comparing them catches a change made to one way of counting and not to the other.
  const Json sum = json(get("/api/summary?company=Demo%20Co"));
  const Json rec = json(get("/api/recon?company=Demo%20Co"));
  const Json cash = json(get("/api/cashapp?company=Demo%20Co"));
  EXPECT_EQ(d["name"], "Demo Co");
  EXPECT_EQ(d["lastAudit"], sum["lastRun"]["RanAt"]);
  EXPECT_EQ(d["awaitingReview"], sum["statuses"][0]["count"]);
  EXPECT_EQ(d["atRisk"], sum["riskPending"]);
  EXPECT_EQ(d["confirmedAtRisk"], sum["riskConfirmed"]);
  EXPECT_EQ(d["glDifference"], rec["glDifference"]);
  EXPECT_EQ(d["bankUnmatched"], rec["bankUnmatched"]);
  // The portfolio gives a number, the cash view a list: its length is the number of receipts left
  // over.
  EXPECT_EQ(d["unappliedReceipts"], cash["unapplied"].size());
  EXPECT_EQ(d["unapplied"], cash["totalUnapplied"]);
  EXPECT_EQ(d["lastImport"]["file"], "generated demo books");
}

TEST_F(ServerTest, ReportRequestsAreChecked) {
  expectError(get("/api/report?type=recon&format=pdf"), 400, "company is required");
  // Type and format are compared exactly, so capitals are refused as well as missing or unknown
  // values. A single message covers both parameters.
  for (const char* q : {"type=recon&format=PDF", "type=Recon&format=pdf", "type=recon",
                        "type=summary&format=pdf", "format=xlsx"})
    expectError(get(std::string("/api/report?company=Acme&") + q), 400,
                "type must be findings|recon|cashapp and format pdf|xlsx");
}

TEST_F(ServerTest, ReportDownloads) {
  const char* xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  // The first company is "Acme Ltd/East". Its blank and its slash both become hyphens in the file
  // name, since a slash there could be read as a folder.
  const struct {
    const char* query;
    const char* type;
    const char* name;
    const char* magic;
  } cases[] = {
      {"company=Acme%20Ltd%2FEast&type=recon&format=pdf", "application/pdf",
       "quarvel-recon-Acme-Ltd-East.pdf", "%PDF"},
      {"company=Acme&type=findings&format=xlsx", xlsxType, "quarvel-findings-Acme.xlsx", "PK"},
      {"company=Acme&type=cashapp&format=pdf", "application/pdf", "quarvel-cashapp-Acme.pdf",
       "%PDF"},
      {"company=Acme&type=recon&format=xlsx", xlsxType, "quarvel-recon-Acme.xlsx", "PK"},
  };
  for (const auto& c : cases) {
    auto r = get(std::string("/api/report?") + c.query);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.query << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              std::string("attachment; filename=\"") + c.name + "\"");
    // The content must begin with the signature of its format, %PDF or the PK of a zip archive. An
    // error text sent under the right type would fail here.
    EXPECT_EQ(r->body.rfind(c.magic, 0), 0u) << c.query;
  }
}

TEST_F(ServerTest, EvidencePackDownload) {
  expectError(get("/api/pack"), 400, "company is required");
  // An unknown company is treated as one without runs, and the message tells the user what to do
  // first.
  expectError(get("/api/pack?company=Nobody"), 404, "no audit run yet: run an audit first");
  auditedPair();
  expectError(get("/api/pack?company=Acme&run=x"), 400, "run must be a run number");
  expectError(get("/api/pack?company=Acme&run=7"), 404, "no such audit run");
  // Leaving out the run selects the latest. There is one run here, so both requests must give the
  // same file under the same name.
  for (const char* q : {"company=Acme", "company=Acme&run=1"}) {
    auto r = get(std::string("/api/pack?") + q);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=\"quarvel-evidence-Acme-run1.zip\"");
    // The pack is built a second time and compared byte for byte, so its content may not depend on
    // the moment it is made.
    EXPECT_EQ(r->body, pack::Build(*store_, "Acme", 1).Bytes);
  }
}

// A run whose vendor findings have vendor records as members: the pack is
// made, and the server is still there to answer afterwards.
TEST_F(ServerTest, EvidencePackOfVendorFindings) {
  // The two vendors have different names and the same bank account, which gives the audit a
  // finding whose members are vendor records.
  importCsv("Acme", "vendors",
            "Vendor ID,Vendor Name,IBAN\n"
            "V1,Acme Ltd,DE89370400440532013000\n"
            "V2,Bolt Supplies,DE89370400440532013000\n");
  // The audit runs inside this call, so the vendors have to be imported before it to be part of
  // the run.
  auditedPair();
  const Json run = json(get("/api/findings?company=Acme&kind=vendors"));
  // Without a vendor finding the rest would pass and show nothing, so the test stops if there is
  // none.
  ASSERT_FALSE(run["items"].empty()) << run.dump();
  auto r = get("/api/pack?company=Acme");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, pack::Build(*store_, "Acme", std::nullopt).Bytes);
  // The check is made on the bytes that came over HTTP, not on a pack built locally.
  const pack::Verdict v = pack::Verify(r->body);
  EXPECT_EQ(pack::VerdictLine(v), "pack intact; findings reproduce");
  EXPECT_EQ(get("/api/companies")->status, 200);
}

// ---- request checks -----------------------------------------------------------------------

TEST_F(ServerTest, ForeignHostsAreRefusedOnLoopback) {
  // The last name begins with a loopback address. It is refused because inet_pton accepts an
  // address only as the whole text, never as a prefix.
  for (const char* host : {"evil.example", "evil.example:8765", "127.0.0.1.evil.example"}) {
    auto r = get("/api/companies", {{"Host", host}});
    expectError(r, 403, "host not allowed");
  }
  for (std::string host : {std::string("localhost"), "localhost:" + std::to_string(port_),
                           std::string("127.0.0.2:1"), std::string("[::1]:80")}) {
    EXPECT_EQ(get("/api/companies", {{"Host", host}})->status, 200) << host;
  }
}

TEST_F(ServerTest, HostHeadersHoldAHostAndAPortOnly) {
  for (const char* host : {"", "localhost:18765@evil.example", "user@localhost", "local host",
                           "localhost:", "localhost:99999", "localhost:80:80", "[::1", "[::1]x",
                           "[evil]:80", "127.0.0.1/x"}) {
    expectError(get("/api/companies", {{"Host", host}}), 400, "bad Host header");
  }
  // Each of the two values would parse by itself. The count of headers decides, so the request is
  // refused in either order and no rule about which one wins is needed.
  expectError(get("/api/companies", {{"Host", "127.0.0.1"}, {"Host", "evil.example"}}), 400,
              "bad Host header");
  expectError(get("/api/companies", {{"Host", "evil.example"}, {"Host", "127.0.0.1"}}), 400,
              "bad Host header");
}

TEST_F(ServerTest, CrossSiteWritesAreRefused) {
  const httplib::Headers evil = {{"Origin", "http://evil.example"}};
  const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  expectError(post("/api/companies", R"({"name":"X"})", evil), 403, "cross-origin request refused");
  expectError(post("/api/audit", R"({"company":"X"})", evil), 403, "cross-origin request refused");
  // An empty object would be refused with 400 by the handler. The 403 shows that the origin is
  // checked before the body is looked at.
  expectError(post("/api/disposition", "{}", evil), 403, "cross-origin request refused");
  expectError(post("/api/import/confirm", "{}", evil), 403, "cross-origin request refused");
  httplib::MultipartFormDataItems items = {{"company", "X", "", ""},
                                           {"file", kPayments3, "p.csv", "text/csv"}};
  // The upload is registered by installPreview and not through the shared route helper, so its
  // origin check needs a test of its own.
  expectError(client().Post("/api/import/preview", evil, items), 403,
              "cross-origin request refused");
  EXPECT_EQ(get("/api/companies")->body, "{\"companies\":[]}\n");

  // Reading is allowed from anywhere; writing from the page's own origin.
  EXPECT_EQ(get("/api/companies", evil)->status, 200);
  EXPECT_EQ(post("/api/companies", R"({"name":"X"})", own)->status, 200);
  // The same form as in the refused upload, now with the server's own origin: the origin alone
  // made the difference.
  EXPECT_EQ(client().Post("/api/import/preview", own, items)->status, 200);
}

// ---- concurrency ---------------------------------------------------------------------------

// Repeated queue reads may be answered from memory, but never past a change:
// one made through the page, or one another process commits to the file.
TEST_F(ServerTest, RepeatedQueueReadsFollowEveryChange) {
  const int64_t id = auditedPair();
  const std::string page = "/api/findings?company=Acme&limit=50";
  const std::string detail = "/api/finding?company=Acme&id=" + std::to_string(id);
  // The first read can fill the memory that the second is answered from. Without reads before each
  // change, the checks below could not notice an outdated answer.
  EXPECT_EQ(get(page)->body, get(page)->body);
  EXPECT_EQ(json(get(detail))["status"], "pending");

  ASSERT_EQ(post("/api/disposition",
                 Json{{"company", "Acme"}, {"id", id}, {"status", "confirmed"}}.dump())
                ->status,
            200);
  EXPECT_EQ(json(get(page))["items"][0]["status"], "confirmed");
  EXPECT_EQ(json(get(detail))["status"], "confirmed");

  // As the command line would: its own connection to the same file.
  db::Store other = db::Store::Open((dir_ / "t.db").string());
  // The decision goes through a second Store on the same file, and nothing tells the server about
  // it. It has to notice the commit from the database itself.
  ASSERT_TRUE(other.Review().SetDisposition(*other.Companies().FindCompany("Acme"), id, "dismissed",
                                            "from elsewhere"));
  EXPECT_EQ(json(get(page))["items"][0]["status"], "dismissed");
  EXPECT_EQ(json(get(detail))["status"], "dismissed");

  // The dashboard's counts likewise, after an import made elsewhere.
  const std::string summary = "/api/summary?company=Acme";
  // This read comes before the import for the same reason: it gives the server an answer that the
  // import then makes outdated.
  EXPECT_EQ(json(get(summary))["payments"], 2);
  imp::Result more;
  more.Payments.push_back({"P3", "Acme Ltd", "INV-101", "2024-03-02", 500, ""});
  other.Imports().RecordImport(*other.Companies().FindCompany("Acme"), "payments", "more.csv", "",
                               more, std::nullopt, nullptr);
  EXPECT_EQ(json(get(summary))["payments"], 3);
}

TEST_F(ServerTest, ConcurrentImportsAuditsAndDecisions) {
  constexpr int kClients = 4;
  // The companies exist before the threads start, so the clients compete over imports, audits and
  // decisions and not over creating their company.
  for (int c = 0; c < kClients; ++c) store_->Companies().CompanyID("C" + std::to_string(c));
  std::atomic<int> failures{0};
  // Each thread writes to the list at its own index, and the outer vector is not resized while
  // they run, so no lock is needed.
  std::vector<std::vector<std::pair<int64_t, std::string>>> decided(kClients);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value, because the loop changes its variable while the
    // threads already run.
    threads.emplace_back([&, c] {
      const std::string company = "C" + std::to_string(c);
      const std::vector<std::string> statuses = {"confirmed", "valid", "vendor_contact", "pending"};
      int round = 0;
      httplib::Client cl("127.0.0.1", port_);
      // A result without a response counts as a failure too. Raising the shared counter also makes
      // the other clients stop at the start of their next round.
      const auto ok = [&](const httplib::Result& r) {
        if (r && r->status == 200) return true;
        ++failures;
        ADD_FAILURE() << company << ": " << (r ? r->body : httplib::to_string(r.error()));
        return false;
      };
      while (std::chrono::steady_clock::now() < deadline && failures == 0) {
        ++round;
        // The round number makes a new pair each time, so every audit finds one more group than
        // the one before.
        const std::string csv = "ID,Date,Vendor,Invoice No,Amount\n" + duplicatePair(round);
        httplib::MultipartFormDataItems items = {
            {"company", company, "", ""}, {"kind", "payments", "", ""}, {"file", csv, "p.csv", ""}};
        auto p = cl.Post("/api/import/preview", items);
        if (!ok(p)) return;
        const Json prev = Json::parse(p->body);
        if (!ok(cl.Post("/api/import/confirm",
                        Json({{"token", prev["token"]}, {"mapping", prev["mapping"]}}).dump(),
                        "application/json")))
          return;
        if (!ok(cl.Post("/api/audit", Json({{"company", company}}).dump(), "application/json")))
          return;
        auto f = cl.Get(("/api/findings?limit=500&company=" + company).c_str());
        if (!ok(f)) return;
        const Json list = Json::parse(f->body);
        for (const auto& item : list["items"]) {
          // Findings decided in earlier rounds carry their status into the new run and are
          // skipped, which leaves the new pair to decide.
          if (item["status"] != "pending") continue;
          // The remainder is 0, 1 or 2, so round 1 picks "valid" and round 3 picks "confirmed".
          // The fourth status, "pending", is never chosen, as it would not count as a decision.
          const std::string status = statuses[size_t(round) % 3];
          const int64_t id = item["id"];
          if (!ok(cl.Post("/api/disposition",
                          Json({{"company", company}, {"id", id}, {"status", status}}).dump(),
                          "application/json")))
            return;
          // Recorded after the server has answered 200, so the list holds exactly the decisions
          // that must be in the store at the end.
          decided[size_t(c)].push_back({id, status});
        }
        if (!ok(cl.Get(("/api/summary?company=" + company).c_str()))) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int c = 0; c < kClients; ++c) {
    // A client that decided nothing would make the comparison below pass without checking
    // anything.
    EXPECT_FALSE(decided[size_t(c)].empty());
    // The ids come from many runs, and each finding must still have the status given to it: later
    // runs store new rows and may not alter the old ones.
    for (const auto& [id, status] : decided[size_t(c)])
      EXPECT_EQ(store_->Runs().Finding(id)->Status, status);
  }
}

// ---- hostile requests ------------------------------------------------------------------

// The body never reaches its length: once the read times out the request is refused.
TEST_F(ServerTest, CutBodiesAreRefusedAndNothingIsStored) {
  // The body sent has 24 bytes, less than either length. 2147483648 is 2 to the power of 31, one
  // more than a signed 32-bit number can hold.
  for (const char* length : {"1000", "2147483648"}) {
    // The request is written by hand, as an HTTP client would send a length that fits its body.
    const std::string answer =
        sendRaw(port_, std::string("POST /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: application/json\r\nContent-Length: ") +
                           length + "\r\n\r\n{\"name\":\"TruncatedBody\"}");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    EXPECT_NE(answer.find("{\"error\":\"request body incomplete\"}"), std::string::npos) << answer;
  }
  // The 24 bytes that did arrive are a complete JSON object with a valid name. It must not create
  // a company, because the request as a whole never ended.
  EXPECT_EQ(get("/api/companies")->body, "{\"companies\":[]}\n");
}

TEST_F(ServerTest, OversizeUploadsAreRefusedBeforeTheyAreRead) {
  const std::string answer =
      sendRaw(port_,
              "POST /api/import/preview HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 200000000\r\n\r\n"
              "--b\r\nContent-Disposition: form-data; name=\"file\"; "
              "filename=\"p.csv\"\r\n\r\nDate,Amount\n");
  // The declared 200000000 bytes are above the limit of 134217728, which is 128 MiB. Only a few
  // bytes are ever sent, so the refusal has to come from the length alone.
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
  EXPECT_NE(answer.find("{\"error\":\"upload too large: more than 134217728 bytes\"}"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(fs::is_empty(server_->uploadDir()));
}

// Without a length the upload is counted as it streams in and refused at the limit.
TEST_F(ServerTest, ChunkedUploadsAreStoppedAtTheLimit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port_));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Chunked encoding announces no total length, so the server cannot refuse at the header and has
  // to count while it reads.
  const std::string head =
      "POST /api/import/preview HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The file part is opened and its closing boundary is never sent: to the server the file simply
  // goes on.
  const std::string part =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.csv\"\r\n\r\n";
  const std::string line = "2024-01-01,100.00\n";
  // Each line has 18 bytes, so the loop ends at 58255 lines or 1048590 bytes, just over 1 MiB and
  // without a cut line.
  std::string chunk;
  while (chunk.size() < (size_t(1) << 20)) chunk += line;
  // Each chunk is preceded by its size in hexadecimal: 1048590 bytes are announced as 10000e.
  const auto sizeLine = [](size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx\r\n", n);
    return std::string(text);
  };
  std::string first = head + sizeLine(part.size()) + part + "\r\n";
  ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  const std::string framed = sizeLine(chunk.size()) + chunk + "\r\n";
  std::string answer;
  char buf[4096];
  // Send until the server answers (or stops reading); the limit is 128 MiB.
  for (size_t sent = 0; sent < (size_t(200) << 20); sent += chunk.size()) {
    // With a timeout of 0 the call looks without waiting. Something to read means that the server
    // has answered or closed the connection, and sending more would serve no purpose.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
    // The server may close while data is still being sent. MSG_NOSIGNAL turns that into a short or
    // failed send, where the default signal would end the test program.
    if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != ssize_t(framed.size())) break;
  }
  // Should no answer come, the receive gives up after 20 seconds and the checks below fail, where
  // the test would otherwise hang.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
  EXPECT_NE(answer.find("upload too large: more than 134217728 bytes"), std::string::npos)
      << answer;
  // Far more than 100 MiB had arrived when the upload was refused, and the part already taken in
  // must not stay behind in the upload folder.
  EXPECT_TRUE(fs::is_empty(server_->uploadDir()));
}

TEST_F(ServerTest, PreviewsExpireAndTheOldestGoWhenFull) {
  const std::string csv = "Date,Vendor,Invoice No,Amount\n2024-01-01,Acme,INV-1,10.00\n";
  std::vector<Json> previews;
  // The loop includes the limit itself and so makes one preview more than may be kept, which
  // pushes out the first.
  for (size_t i = 0; i <= kMaxPreviews; ++i)
    previews.push_back(json(upload("Acme", "payments", "p.csv", csv)));
  const auto confirm = [&](const Json& preview) {
    return post("/api/import/confirm",
                Json{{"token", preview["token"]}, {"mapping", preview["mapping"]}}.dump());
  };
  // The oldest preview is gone although hardly any time has passed, and the message is the same as
  // for one that grew too old. The second oldest must still be there.
  expectError(confirm(previews[0]), 400, "preview expired; upload again");
  EXPECT_EQ(confirm(previews[1])->status, 200);

  // The clock is moved forward in place of waiting. One minute before the end of its life a
  // preview can still be confirmed.
  clockShift_ = int((kPreviewLife - std::chrono::minutes(1)).count());
  EXPECT_EQ(confirm(previews[2])->status, 200);
  // Now the full life has passed since the previews were made, and reaching the limit is enough to
  // expire them.
  clockShift_ = int(kPreviewLife.count());
  expectError(confirm(previews[3]), 400, "preview expired; upload again");
}

}  // namespace
}  // namespace qv::web
