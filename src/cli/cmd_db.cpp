#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "db/db.h"

namespace qv::cli {

db::Store openDB(const std::string& path) {
  try {
    return db::Store::Open(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open db: %s\n", e.what());
    std::exit(1);
  }
}

int cmdCompanies(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  try {
    for (const auto& name : store.Companies()) {
      std::fwrite(name.data(), 1, name.size(), stdout);
      std::fputc('\n', stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace qv::cli
