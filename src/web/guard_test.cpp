// What the server refuses and what it always does: requests whose length
// reads two ways, bodies with text after them, work asked for by other sites,
// and failures of its own code, which never end the server; every answer
// forbids framing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <stdexcept>

#include "util/error.h"
#include "web/fixture_test.h"

namespace qv::web {
namespace {

using namespace testing;

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The status-line prefixes counted below cannot overlap themselves.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A complete request that would make a company if it were ever read as one.
std::string smuggled() {
  // The length is computed from the body, so the request is well framed by itself. That matters
  // twice: a server that wrongly read on would really make the company, and the test of shared
  // connections sends it as an ordinary request.
  const std::string body = R"({"name":"Smuggled"})";
  return "POST /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each case sends a refused head with a complete second request right behind it. The refusal must
// be the only answer, and the second request must leave no trace in the database.
TEST_F(ServerTest, RequestsWhoseLengthReadsTwoWaysAreRefusedAndClosed) {
  const std::string hidden = smuggled();
  // Declared as the Content-Length in some cases, so that it covers the hidden request exactly:
  // one reading takes those bytes as a body, the other as the next request.
  const std::string n = std::to_string(hidden.size());
  const std::string post =
      "POST /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // The expected error also fixes the order of the checks in framingRefusal. "Transfer-Encoding :
  // chunked" next to a Content-Length is reported as a bad header name, because names are checked
  // before lengths are counted. Two equal lengths of 0 are refused as well, and "+0" fails because
  // only digits are accepted.
  const struct {
    std::string head;  // the request's line and headers and whatever body it declares
    std::string error;
  } cases[] = {
      {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "ambiguous request length"},
      {post + "transfer-encoding: Chunked\r\ncontent-length: 5\r\n\r\n0\r\n\r\n",
       "ambiguous request length"},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "ambiguous request length"},
      {post + "Content-Length: 0\r\nContent-Length: " + n + "\r\n\r\n", "ambiguous request length"},
      {post + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n", "ambiguous request length"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "unsupported Transfer-Encoding"},
      {post + "Content-Length: +0\r\n\r\n", "bad Content-Length"},
      {post + "Transfer-Encoding : chunked\r\nContent-Length: 0\r\n\r\n", "bad header name"},
      // Methods the HTTP library reads no body for.
      {"GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + n + "\r\n\r\n",
       "request body not allowed"},
      {"GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "request body not allowed"},
      {"OPTIONS /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + n + "\r\n\r\n",
       "request body not allowed"},
      {"DELETE /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "request body not allowed"},
  };
  for (const auto& c : cases) {
    // sendRaw reads until the server closes, so the answer holds everything sent on this
    // connection, including any reply to the hidden request.
    const std::string answer = sendRaw(port_, c.head + hidden);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << c.head << "\n" << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    // The post-routing handler erases Keep-Alive before it sets Connection to close; an answer
    // with both would contradict itself.
    EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
    EXPECT_NE(answer.find(Json({{"error", c.error}}).dump()), std::string::npos) << c.head << "\n"
                                                                                 << answer;
    // A second status line would mean that the hidden bytes were served as a request.
    EXPECT_EQ(occurrences(answer, "HTTP/1.1 "), 1u) << c.head << "\n" << answer;
  }
  // Checks the effect as well as the answers: after all the cases no company exists, so none of
  // the hidden requests was carried out.
  EXPECT_EQ(get("/api/companies")->body, "{\"companies\":[]}\n");
}

// What is refused above must not cost well-framed clients their kept-alive connections.
TEST_F(ServerTest, WellFramedRequestsShareAConnection) {
  // A GET may carry a length as long as it is zero: framingRefusal counts a body only when the
  // length has a digit other than 0.
  const std::string plain =
      "GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  // The chunk size is hexadecimal: e is 14, the number of bytes in {"name":"Chu"}. The chunk of
  // size 0 ends the body.
  const std::string chunked =
      "POST /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "e\r\n{\"name\":\"Chu\"}\r\n0\r\n\r\n";
  // Without a length or chunks a request has no body (as curl -X POST sends it).
  const std::string empty = "POST /api/demo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Asks the server to close after this answer, so sendRaw returns then and does not sit out the
  // idle limit or its own receive timeout.
  const std::string last =
      "GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  // All five requests go out in one send. The stream's buffer can then hold the start of the next
  // request while one is being answered, and those bytes must not be lost or taken as a body.
  const std::string answer = sendRaw(port_, plain + smuggled() + chunked + empty + last);
  // Had the POST without a length been read up to the connection's end, it would have waited for
  // bytes that never come. Finishing within the read timeout shows that no request did.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kReadTimeoutSeconds));
  EXPECT_EQ(occurrences(answer, "HTTP/1.1 200"), 5u) << answer;
  // The last request sees what the three POSTs before it made, so they were carried out in order.
  // The smuggled text is a legitimate request here, which is why its company is expected.
  EXPECT_NE(answer.find("{\"companies\":[\"Chu\",\"Demo Co\",\"Smuggled\"]}"), std::string::npos)
      << answer;
}

TEST_F(ServerTest, BodiesWithTextAfterTheirValueDoNotDecode) {
  // Each body begins with a valid object and goes on with a request line, a second object or a
  // stray brace. The whole body is then dropped, so the answer is the one for a missing name and
  // not a company called X.
  for (const char* body : {R"({"name":"X"}POST /api/companies HTTP/1.1)",
                           R"({"name":"X"} {"name":"Y"})", R"({"name":"X"}})"})
    expectError(post("/api/companies", body), 400, "company is required");
  EXPECT_EQ(get("/api/companies")->body, "{\"companies\":[]}\n");
  const int64_t id = auditedPair();
  // A decision that is valid as it stands, so the added x is the only reason for the refusal; the
  // same text with blanks around it is accepted below.
  const std::string decision = Json({{"company", "Acme"}, {"id", id}, {"status", "valid"}}).dump();
  expectError(post("/api/disposition", decision + "x"), 400, "bad body");
  // Read straight from the store, to show that the refused decision changed nothing before it was
  // turned down.
  EXPECT_EQ(store_->Runs().Finding(id)->Status, "pending");
  EXPECT_EQ(post("/api/disposition", " " + decision + " \r\n\t")->status,
            200);  // blanks around it are fine
}

TEST_F(ServerTest, EveryAnswerForbidsFraming) {
  const auto check = [](const std::string& what, const std::string& xfo, const std::string& csp) {
    EXPECT_EQ(xfo, "DENY") << what;
    EXPECT_EQ(csp, "default-src 'self'; frame-ancestors 'none'") << what;
  };
  // One request for each way an answer can come about: page, static file, API, unknown path,
  // unknown finding, foreign Host, cross-site download and wrong method. The headers have to be
  // there whatever the status.
  const struct {
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/", {}, 200},
      {"/static/app.js", {}, 200},
      {"/api/companies", {}, 200},
      {"/nothing", {}, 404},
      {"/api/finding", {}, 404},
      {"/api/companies", {{"Host", "evil.example"}}, 403},
      {"/api/pack?company=Acme", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/api/import/preview", {}, 405},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path, c.headers);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    check(c.path, r->get_header_value("X-Frame-Options"),
          r->get_header_value("Content-Security-Policy"));
  }
  // Answers the HTTP library gives itself, and the refusals of the connection loop.
  for (const char* raw :
       {"NOT A REQUEST\r\n\r\n",
        "GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx"}) {
    // Sent raw because the client library could not produce a malformed request line. The first
    // text fails before routing, the second in framingRefusal, since a GET may not have a body of
    // one byte.
    const std::string answer = sendRaw(port_, raw);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << answer;
    EXPECT_NE(
        answer.find("\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"),
        std::string::npos)
        << answer;
  }
  // A failure of the store.
  sqlite3* c = nullptr;
  // A second connection drops the table under the running server, so its next read of a finding
  // fails inside the store. This has to stay last in the test, as the table is not made again.
  ASSERT_EQ(sqlite3_open((dir_ / "t.db").c_str(), &c), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(c, "DROP TABLE findings", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
  const auto r = get("/api/finding?company=Acme&id=1");
  EXPECT_EQ(r->status, 500);
  check("500", r->get_header_value("X-Frame-Options"),
        r->get_header_value("Content-Security-Policy"));
}

// <img src="http://127.0.0.1:8765/api/pack?company=…"> on another site sends
// no Origin, only Sec-Fetch-Site; another port of this host is "same-site".
TEST_F(ServerTest, DownloadsAndReconciliationsOnlyForThePagesOwnOrigin) {
  // Without an audit run the pack request answers 404, so the allowed requests below could not
  // reach 200.
  auditedPair();
  // The port is picked anew for each test, so the page's own origin has to be put together at run
  // time.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  // One matching header does not outweigh the other: in the last entry Sec-Fetch-Site says
  // same-origin, but the Origin names another port and the request is still refused.
  const httplib::Headers refused[] = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
      {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:1"}},
  };
  const httplib::Headers allowed[] = {
      {},  // the command line
      {{"Sec-Fetch-Site", "same-origin"}},
      {{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}},
      {{"Sec-Fetch-Site", "none"}},  // typed into the address bar
  };
  // Every path is tried with every set of headers. They are all GETs, so the method alone does not
  // let a request through.
  for (const char* path :
       {"/api/pack?company=Acme", "/api/report?company=Acme&type=findings&format=pdf",
        "/api/export?company=Acme&format=csv", "/api/recon?company=Acme",
        "/api/cashapp?company=Acme"}) {
    for (const auto& h : refused) expectError(get(path, h), 403, "cross-origin request refused");
    for (const auto& h : allowed) EXPECT_EQ(get(path, h)->status, 200) << path;
  }
  // Writes likewise, and plain reads stay open to all.
  expectError(post("/api/companies", R"({"name":"X"})", {{"Sec-Fetch-Site", "cross-site"}}), 403,
              "cross-origin request refused");
  EXPECT_EQ(get("/api/findings?company=Acme", {{"Sec-Fetch-Site", "cross-site"}})->status, 200);
}

// Routes whose handlers fail in every way, ahead of the workbench's own.
class FailingHandlers : public ServerTest {
 protected:
  // Replaces the base set-up without calling it, because the failing routes must be registered
  // before Handler adds the workbench's: the library tries routes in the order they were added. It
  // fills the same members, so the inherited TearDown still stops the server and removes the
  // directory. Clock and DebugLog are left as New made them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-web-fail-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_.emplace(db::Store::Open((dir_ / "t.db").string()));
    server_ = New(*store_, dir_);
    server_->setListenHost("127.0.0.1");
    const auto fail = [this](const std::string& path, std::function<void(httplib::Response&)> fn) {
      // Captures fn by value, since the route keeps the handler long after this call and its
      // argument are gone.
      http_.Get(path, [fn](const httplib::Request&, httplib::Response& res) { fn(res); });
    };
    // The text imitates one from the standard library. It must not reach the client, who is told
    // only "internal error".
    fail("/fail/library", [](httplib::Response&) {
      throw std::out_of_range(
          "vector::_M_range_check: __n (which is 3) >= this->size() (which is 3)");
    });
    fail("/fail/memory", [](httplib::Response&) { throw std::bad_alloc(); });
    fail("/fail/store",
         [](httplib::Response&) { throw util::Error("disk I/O error", util::ErrorKind::Store); });
    // An Error thrown without a kind counts as the server's failure, 500, though its text is still
    // passed on.
    fail("/fail/unclassed", [](httplib::Response&) { throw util::Error("digest failed"); });
    fail("/fail/input",
         [](httplib::Response&) { throw util::Error("empty file", util::ErrorKind::Input); });
    fail("/fail/file", [](httplib::Response&) {
      throw util::Error("open x: permission denied", util::ErrorKind::File);
    });
    // An int is no std::exception, so only a catch of everything can stop it.
    fail("/fail/thrown", [](httplib::Response&) { throw 42; });
    // The answer's body is made after the handler has returned.
    fail("/fail/late", [](httplib::Response& res) {
      // Promises 10 bytes and throws before sending one. No handler is running any more, so this
      // exception takes another way out than those above.
      res.set_content_provider(10, "text/plain", [](size_t, size_t, httplib::DataSink&) -> bool {
        throw std::runtime_error("late");
      });
    });
    server_->Handler(http_);
    port_ = http_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(FailingHandlers, AnswerWithoutLibraryTextsAndTheServerGoesOn) {
  // The status follows from what failed: only the request's own content is 400.
  const struct {
    const char* path;
    int status;
    const char* error;
  } cases[] = {
      {"/fail/library", 500, "internal error"}, {"/fail/memory", 500, "out of memory"},
      {"/fail/store", 500, "disk I/O error"},   {"/fail/unclassed", 500, "digest failed"},
      {"/fail/input", 400, "empty file"},       {"/fail/file", 500, "open x: permission denied"},
      {"/fail/thrown", 500, "internal error"},
  };
  for (const auto& [path, status, error] : cases) {
    // expectError compares the whole body, so a library text added to the expected message would
    // fail here too.
    expectError(get(path), status, error);
    // A plain request after each failure shows that the server still runs and serves its other
    // routes.
    EXPECT_EQ(get("/api/companies")->status, 200) << path;
  }
  for (int i = 0; i < 3; ++i) {
    // The client may get no result or a cut-off one, and both are accepted. What must not happen
    // is a complete 200 with all 10 bytes, which would hide the failure.
    const auto r = get("/fail/late");
    EXPECT_FALSE(r && r->status == 200 && r->body.size() == 10);
    EXPECT_EQ(get("/api/companies")->status, 200);
  }
}

}  // namespace
}  // namespace qv::web
