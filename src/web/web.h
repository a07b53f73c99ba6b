// The local web workbench: an HTTP server that serves the browser page from
// files compiled into the executable and a JSON API over the company store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "imp/imp.h"
#include "model/model.h"
#include "util/error.h"
#include "util/json_fwd.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::recon {
struct Report;
}  // namespace qv::recon

namespace qv::web {

// The folder a server keeps uploads in while it reads them: "qv-uploads-<pid>"
// under root, mode 0700, removed with its contents when the object goes.
// Making one first sweeps away the folders of servers no longer running;
// nothing else under root is touched. One per process and root.
class UploadDir {
 public:
  explicit UploadDir(const std::filesystem::path& root);
  ~UploadDir();
  UploadDir(const UploadDir&) = delete;
  UploadDir& operator=(const UploadDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes the "qv-uploads-<pid>" folders under root (and the files in them)
// whose process is gone and that belong to this user.
void sweepUploadDirs(const std::filesystem::path& root);

// One previewed upload waiting for its confirmation.
struct PendingImport {
  std::string Company;
  std::string Kind;
  std::string File;  // the browser's file name, not the temporary file's
  std::shared_ptr<const imp::Table> Table;
  imp::Mapping Mapping;
  std::string Source;
  std::chrono::steady_clock::time_point Made;  // when the preview parked it
  uint64_t Order = 0;                          // previews made before it
};

// Answers of GET requests that only read the database, kept while nothing
// is committed to it (by this process or another) and within a bound. The
// key is the path with its parameters, valid at one value of SQLite's data
// version: it is read on a connection of its own that never writes, so every
// commit of any other connection, this process's or another's, changes it. A
// company deleted and made again under its name is two commits, so no answer
// about the old one is served for the new.
class AnswerCache {
 public:
  // Answers req with what is kept for it when the database has not changed
  // since; otherwise runs make and keeps its answer when that is a 200.
  void serve(db::Store& store, const httplib::Request& req, httplib::Response& res,
             const std::function<void()>& make);

 private:
  struct Kept {
    std::string Type, Body;
  };
  std::mutex mu_;
  std::condition_variable made_;
  int64_t version_ = -1;  // the data version every kept answer was made at
  std::map<std::string, Kept> kept_;
  std::set<std::string> making_;  // keys whose answer a request is making
  size_t bytes_ = 0;
};

// The only state of the web side, shared by all requests.
class Server {
 public:
  // Uploads go to a folder of the server's own under tempRoot.
  Server(db::Store& s, const std::filesystem::path& tempRoot) : store_(s), uploads_(tempRoot) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installs the route table on http, and the X-Frame-Options and
  // Content-Security-Policy headers every answer carries.
  void Handler(httplib::Server& http);
  // The host the server listens on. On a loopback address requests must name
  // a loopback host, which shuts out pages reached through DNS rebinding.
  void setListenHost(const std::string& host);
  // The folder uploads are read into while they are previewed.
  const std::filesystem::path& uploadDir() const { return uploads_.path(); }
  // Where debug lines go (each without its line end); unset, none are made.
  std::function<void(const std::string&)> DebugLog;
  // The clock previews age by; tests move it on.
  std::function<std::chrono::steady_clock::time_point()> Clock = [] {
    return std::chrono::steady_clock::now();
  };

 private:
  // Endpoints (route handlers); body is the request body read so far. Store
  // failures leave them as exceptions, answered 500 with their text by the
  // route table; any other exception is answered 500 "internal error".
  void companies(const httplib::Request& req, httplib::Response& res, const std::string& body);
  void summary(const httplib::Request& req, httplib::Response& res);
  void audit(httplib::Response& res, const std::string& body);
  void findings(const httplib::Request& req, httplib::Response& res);
  void finding(const httplib::Request& req, httplib::Response& res);
  // One decision for one finding of the company; another company's finding
  // is answered as unknown, and nothing is written.
  void disposition(httplib::Response& res, const std::string& body);
  // One decision for many findings; undo of a finding's last decision or of a batch.
  void decideMany(httplib::Response& res, const std::string& body);
  void undo(httplib::Response& res, const std::string& body);
  // GET: the company's suppressions in force and their trail; POST: a new one.
  void suppressions(const httplib::Request& req, httplib::Response& res, const std::string& body);
  void liftSuppression(httplib::Response& res, const std::string& body);
  // The queue view as CSV or XLSX, one row per member record.
  void queueExport(const httplib::Request& req, httplib::Response& res);
  void importPreview(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader);
  void importConfirm(httplib::Response& res, const std::string& body);
  void reconReport(const httplib::Request& req, httplib::Response& res);
  void cashappReport(const httplib::Request& req, httplib::Response& res);
  void reportDownload(const httplib::Request& req, httplib::Response& res);
  // GET: the evidence pack of the company's latest run (or of ?run=ID) as a ZIP download.
  void packDownload(const httplib::Request& req, httplib::Response& res);
  // Every company's standing, read for all of them at once.
  void portfolio(httplib::Response& res);
  // GET: the company's import batches, newest first.
  void importsList(const httplib::Request& req, httplib::Response& res);
  // POST {"company","id"}: removes the records still belonging to the batch, and the batch.
  void importUndo(httplib::Response& res, const std::string& body);
  // POST {"name","confirm"}: deletes the company with everything it holds
  // when confirm repeats the name.
  void companyDelete(httplib::Response& res, const std::string& body);
  // POST: creates and audits the demonstration company; 409 when it exists.
  void demoCompany(const httplib::Request& req, httplib::Response& res);

  // Resolves a company name to its id (creating it); answers 400 itself and
  // returns false when the name is empty. Store failures are thrown.
  bool companyID(httplib::Response& res, const std::string& name, int64_t& id);
  // The same for requests that only read: an unknown company is not created
  // and reads as an empty one (id 0, which no company has).
  bool readCompanyID(httplib::Response& res, const std::string& name, int64_t& id);

  // Request checks run before a handler; false when the request was refused
  // (the answer is then already set). originAllowed guards writes and the
  // GETs that build something (downloads, reconciliation, cash application):
  // refused with a foreign Origin, or a Sec-Fetch-Site other than
  // "same-origin" or "none"; a request with neither header (the command line) passes.
  bool hostAllowed(const httplib::Request& req, httplib::Response& res) const;
  bool originAllowed(const httplib::Request& req, httplib::Response& res) const;

  // The upload route: POST streams the form, every other method answers 405.
  void installPreview(httplib::Server& http);
  // The company's reconciliation, computed again only when another company
  // is asked for or the company has imported since: it is kept by company id
  // and import stamp. The store never gives a company or import id twice, so
  // a company deleted elsewhere and one made after it can never share that key.
  std::shared_ptr<const recon::Report> reconciliation(int64_t company);
  // Drops the kept reconciliation after records went without a new import.
  void forgetReconciliation();

  db::Store& store_;
  const UploadDir uploads_;
  std::mutex mu_;  // guards pending_ and previewsMade_ and nothing else
  std::map<std::string, PendingImport> pending_;
  uint64_t previewsMade_ = 0;
  // The last reconciliation computed, of one company only to bound the
  // memory it holds; its mutex also lets one reconciliation be built at a time.
  std::mutex reconMu_;
  int64_t reconCompany_ = 0, reconImport_ = 0;
  std::shared_ptr<const recon::Report> recon_;
  std::string listenHost_;
  bool loopback_ = false;
  AnswerCache answers_;
};

// A server holding the open store and an empty table of pending imports, with
// its upload folder under tempRoot (the system's temporary folder by default).
std::unique_ptr<Server> New(db::Store& store, const std::filesystem::path& tempRoot =
                                                  std::filesystem::temp_directory_path());

// Listens on addr ("host:port") and serves s until the process stops.
// Throws util::Error when it cannot listen ("listen tcp 127.0.0.1:8765:
// bind: address already in use").
void ListenAndServe(Server& s, const std::string& addr);

}  // namespace qv::web
