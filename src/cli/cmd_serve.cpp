#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli/cli.h"
#include "db/db.h"
#include "util/error.h"
#include "util/version.h"
#include "web/web.h"

namespace qv::cli {

namespace {

// Ctrl+C, kill and a closed terminal still end the process by their signal,
// but first take the upload folder along. Call before any thread starts, so
// that every thread leaves these signals to the watcher.
void removeOnStopSignal(const std::filesystem::path& folder) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, folder] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }).detach();
}

}  // namespace

int cmdServe(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const std::string addr = flagVal(rest, "addr", "127.0.0.1:8765");
  std::printf("Quarvel %s workbench: http://%s  (local only \xe2\x80\x94 Ctrl+C to stop)\n",
              util::kVersion, addr.c_str());
  std::fflush(stdout);
  try {
    auto server = web::New(store);
    if (flagVal(rest, "log-level", "info") == "debug") {
      server->DebugLog = [](const std::string& line) {
        std::fprintf(stderr, "%s debug: %s\n", db::now().c_str(), line.c_str());
      };
    }
    removeOnStopSignal(server->uploadDir());
    web::ListenAndServe(*server, addr);
  } catch (const std::exception& e) {
    return failedStep("serve", e);
  }
  return 0;
}

}  // namespace qv::cli
