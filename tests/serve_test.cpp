// qv serve: the banner, the failures that end it, and its upload folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "run.h"
#include "util/version.h"

namespace {

namespace fs = std::filesystem;

// A socket listening on a free loopback port, closed on destruction.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// A socket connected to port on the loopback address, or -1.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends request on a new connection and returns what comes back until the
// server closes it, or what came within ten seconds.
std::string exchange(int port, const std::string& request) {
  const int fd = connectTo(port);
  if (fd < 0) return "";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  ::close(fd);
  return got;
}

// Polls cond for up to ten seconds.
template <class Cond>
bool eventually(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// qv serve running in the background in dir with tmp as its temporary folder,
// answering on a free port; killed when the object goes if still running.
class Served {
 public:
  Served(const std::string& dir, const std::string& tmp) {
    {
      Listener probe;
      port_ = probe.port;
    }
    const std::string db = dir + "/q.db", addr = "127.0.0.1:" + std::to_string(port_);
    const std::string tmpdir = "TMPDIR=" + tmp;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(tmpdir.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {QV_BIN, "serve", "--db", db.c_str(), "--addr", addr.c_str(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execve(QV_BIN, const_cast<char**>(argv), env.data());
      ::_exit(127);
    }
    const bool up = eventually([&] {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) return true;
      const int fd = connectTo(port_);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
    EXPECT_TRUE(up && running()) << "qv serve did not start";
  }
  ~Served() {
    if (running()) stop(SIGKILL);
  }

  bool running() const { return status_ < 0; }
  // Sends sig and waits for the process; returns its wait status.
  int stop(int sig) {
    ::kill(pid_, sig);
    ::waitpid(pid_, &status_, 0);
    return status_;
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // The folder the server keeps its uploads in.
  std::string uploads(const std::string& tmp) const {
    return tmp + "/qv-uploads-" + std::to_string(pid_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

// The names in a folder.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

const char* kBannerEnd = "  (local only \xe2\x80\x94 Ctrl+C to stop)\n";

TEST(Serve, AddressInUse) {
  const std::string dir = qvtest::tempDir("serve");
  Listener busy;
  const std::string addr = "127.0.0.1:" + std::to_string(busy.port);
  const auto r = qvtest::runQv({"serve", "--db", "a.db", "--db", "b.db", "--addr", addr}, dir,
                               "TMPDIR=" + dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("Quarvel ") + qv::util::kVersion + " workbench: http://" + addr +
                       kBannerEnd);
  EXPECT_EQ(r.err, "serve: listen tcp " + addr + ": bind: address already in use\n");
  // The first --db wins, and the store was opened before listening.
  EXPECT_TRUE(fs::exists(dir + "/a.db"));
  EXPECT_FALSE(fs::exists(dir + "/b.db"));
  // The upload folder went with the server.
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"a.db"});
  fs::remove_all(dir);
}

TEST(Serve, OptionValuesAreTakenLiterally) {
  const std::string dir = qvtest::tempDir("serve");
  // "--addr --db x": the address is "--db" and the database x.
  const auto r = qvtest::runQv({"serve", "--addr", "--db", "x"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            std::string("Quarvel ") + qv::util::kVersion + " workbench: http://--db" + kBannerEnd);
  EXPECT_EQ(r.err, "serve: listen tcp: address --db: missing port in address\n");
  EXPECT_TRUE(fs::exists(dir + "/x"));

  const auto bad = qvtest::runQv({"serve", "--db", dir + "/missing/dir/q.db"}, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("open db: ", 0), 0u) << bad.err;
  fs::remove_all(dir);
}

TEST(Serve, AServerKilledMidUploadLeavesNothingAfterTheNextStart) {
  const std::string dir = qvtest::tempDir("serve"), tmp = qvtest::tempDir("serve-tmp");
  // Left by others: the next server must not touch these.
  const std::string alive = tmp + "/qv-uploads-" + std::to_string(getpid());
  fs::create_directories(alive);
  std::ofstream(alive + "/qv-upload-mine.csv") << "x";
  std::ofstream(tmp + "/qv-upload-0a1b.csv") << "x";

  Served first(dir, tmp);
  const std::string folder = first.uploads(tmp);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // An upload that never finishes: the server holds what came so far in its folder.
  const int fd = connectTo(first.port());
  ASSERT_GE(fd, 0);
  std::string request =
      "POST /api/import/preview HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=cut\r\nContent-Length: 100000000\r\n\r\n"
      "--cut\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.csv\"\r\n\r\n"
      "ID,Date,Vendor,Invoice No,Amount\n";
  while (request.size() < 256 * 1024) request += "P1,2024-01-01,Acme,INV-1,10.00\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ASSERT_TRUE(eventually([&] { return fs::exists(folder) && !fs::is_empty(folder); }));
  const int status = first.stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::close(fd);
  ASSERT_FALSE(fs::is_empty(folder));

  Served second(dir, tmp);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(second.uploads(tmp)));
  EXPECT_EQ(namesIn(tmp),
            (std::set<std::string>{"qv-upload-0a1b.csv", fs::path(alive).filename().string(),
                                   fs::path(second.uploads(tmp)).filename().string()}));
  EXPECT_EQ(namesIn(alive), std::set<std::string>{"qv-upload-mine.csv"});
}

TEST(Serve, StoppingTheServerRemovesItsUploadFolder) {
  const std::string dir = qvtest::tempDir("serve"), tmp = qvtest::tempDir("serve-tmp");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Served server(dir, tmp);
    EXPECT_TRUE(fs::is_directory(server.uploads(tmp))) << sig;
    // It still ends by the signal, as before.
    const int status = server.stop(sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    EXPECT_TRUE(fs::is_empty(tmp)) << sig;
  }
}

// Connections that never finish their request hold only themselves: a normal
// request is answered at once, not after theirs time out.
TEST(Serve, IdleAndHalfSentConnectionsDoNotHoldUpOthers) {
  const std::string dir = qvtest::tempDir("serve"), tmp = qvtest::tempDir("serve-tmp");
  Served server(dir, tmp);
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    if (i % 2) ::send(fd, "GET /api/companies HTTP/1.1\r\nHost: 127", 38, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  const std::string answer = exchange(
      server.port(), "GET /api/companies HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("{\"companies\":[]}"), std::string::npos) << answer;
  for (int fd : idle) ::close(fd);
}

}  // namespace
