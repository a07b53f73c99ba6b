#include <cstdio>

#include "cli/cli.h"
#include "db/db.h"
#include "web/web.h"

namespace qv::cli {

int cmdServe(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  const std::string addr = flagVal(rest, "addr", "127.0.0.1:8765");
  std::printf("Quarvel %s workbench: http://%s  (local only \xe2\x80\x94 Ctrl+C to stop)\n", "1.0.0",
              addr.c_str());
  std::fflush(stdout);
  auto server = web::New(store);
  try {
    web::ListenAndServe(*server, addr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace qv::cli
