// The workbench server on a free loopback port, in process, with a fresh
// database, and the requests the web tests make of it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "util/json.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web::testing {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv-web-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_.emplace(db::Store::Open((dir_ / "t.db").string()));
    server_ = New(*store_, dir_);
    // Configured before serving, as the command line does it.
    server_->Clock = [this] {
      return std::chrono::steady_clock::now() + std::chrono::minutes(clockShift_.load());
    };
    server_->DebugLog = [this](const std::string& line) {
      std::lock_guard lock(debugMu_);
      debug_.push_back(line);
    };
    server_->setListenHost("127.0.0.1");
    server_->Handler(http_);
    port_ = http_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    http_.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    store_.reset();
    fs::remove_all(dir_);
  }

  // Generous timeouts: a loaded machine must not turn a slow answer into a missing one.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    return c;
  }

  httplib::Result get(const std::string& path, const httplib::Headers& h = {}) const {
    return client().Get(path.c_str(), h);
  }
  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& h = {}) const {
    return client().Post(path.c_str(), h, body, "application/json");
  }
  // Uploads content as the file part (when fileName is not empty) with the given fields.
  httplib::Result upload(const std::string& company, const std::string& kind,
                         const std::string& fileName, const std::string& content,
                         const std::string& preset = "") const {
    httplib::MultipartFormDataItems items;
    if (!company.empty()) items.push_back({"company", company, "", ""});
    items.push_back({"kind", kind, "", ""});
    items.push_back({"preset", preset, "", ""});
    if (!fileName.empty()) items.push_back({"file", content, fileName, "application/octet-stream"});
    return client().Post("/api/import/preview", items);
  }
  static Json json(const httplib::Result& r) { return Json::parse(r->body); }

  // Previews and confirms a CSV with its proposed mapping; returns the confirmation.
  Json importCsv(const std::string& company, const std::string& kind, const std::string& csv) {
    auto p = upload(company, kind, kind + ".csv", csv);
    EXPECT_EQ(p->status, 200) << p->body;
    const Json prev = json(p);
    Json body = {{"token", prev["token"]}, {"mapping", prev["mapping"]}};
    auto c = post("/api/import/confirm", body.dump());
    EXPECT_EQ(c->status, 200) << c->body;
    return json(c);
  }

  // Imports two payments of Acme that the audit groups, audits them and
  // returns the id of their finding.
  int64_t auditedPair() {
    importCsv("Acme", "payments",
              "ID,Date,Vendor,Invoice No,Amount,Method\n"
              "P1,2024-03-01,Acme Ltd,INV-100,100.00,ACH\n"
              "P2,2024-03-01,Acme Ltd,INV-100,100.00,\n");
    EXPECT_EQ(post("/api/audit", R"({"company":"Acme"})")->status, 200);
    return json(get("/api/findings?company=Acme"))["items"][0]["id"];
  }

  static inline int counter_ = 0;
  fs::path dir_;
  std::optional<db::Store> store_;
  std::unique_ptr<Server> server_;
  HttpServer http_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> clockShift_{0};  // minutes the server's clock is ahead
  std::mutex debugMu_;
  std::vector<std::string> debug_;  // the server's debug lines
};

inline void expectError(const httplib::Result& r, int status, const std::string& message) {
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, status);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, Json({{"error", message}}).dump() + "\n");
}

// Two payment rows that the audit groups, with an amount at risk of i dollars
// and nothing in common with the rows of another i.
inline std::string duplicatePair(int i) {
  const std::string amount = std::to_string(i) + ".00";
  const std::string vendor =
      "Vendor " + std::string(1, char('A' + i % 26)) + std::to_string(i * 7919);
  std::string rows;
  for (int k = 0; k < 2; ++k)
    rows += "P" + std::to_string(i) + "-" + std::to_string(k) + ",2024-03-01," + vendor + ",INV-" +
            std::to_string(10000 + i) + "," + amount + "\n";
  return rows;
}

// Sends bytes on a new connection and returns the answer (until the server closes).
inline std::string sendRaw(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  ::close(fd);
  return got;
}

}  // namespace qv::web::testing
