// qv serve: the banner, and the failures that end it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "run.h"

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

const char* kBannerEnd = "  (local only \xe2\x80\x94 Ctrl+C to stop)\n";

TEST(Serve, AddressInUse) {
  const std::string dir = qvtest::tempDir("serve");
  Listener busy;
  const std::string addr = "127.0.0.1:" + std::to_string(busy.port);
  const auto r = qvtest::runQv({"serve", "--db", "a.db", "--db", "b.db", "--addr", addr}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Quarvel 1.0.0 workbench: http://" + addr + kBannerEnd);
  EXPECT_EQ(r.err, "serve: listen tcp " + addr + ": bind: address already in use\n");
  // The first --db wins, and the store was opened before listening.
  EXPECT_TRUE(fs::exists(dir + "/a.db"));
  EXPECT_FALSE(fs::exists(dir + "/b.db"));
  fs::remove_all(dir);
}

TEST(Serve, OptionValuesAreTakenLiterally) {
  const std::string dir = qvtest::tempDir("serve");
  // "--addr --db x": the address is "--db" and the database x.
  const auto r = qvtest::runQv({"serve", "--addr", "--db", "x"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("Quarvel 1.0.0 workbench: http://--db") + kBannerEnd);
  EXPECT_EQ(r.err, "serve: listen tcp: address --db: missing port in address\n");
  EXPECT_TRUE(fs::exists(dir + "/x"));

  const auto bad = qvtest::runQv({"serve", "--db", dir + "/missing/dir/q.db"}, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("open db: ", 0), 0u) << bad.err;
  fs::remove_all(dir);
}

}  // namespace
