/*
 * Opens the company store for the commands that need one, and lists or deletes companies.
 * cmdCompanies opens the store first, then either hands a deletion to deleteCompany or prints the
 * names one per line. A failed opening ends the process, so callers need no check of their own;
 * later store exceptions become an exit status through failed().
 */
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "db/db.h"

namespace qv::cli {

db::Store openDB(const std::string& path) {
  try {
    return db::Store::Open(path);
  } catch (const std::exception& e) {
    // std::exit does not run the destructors of the callers' local variables.
    std::exit(failedStep("open db", e));
  }
}

namespace {

// --delete NAME --confirm NAME: the company and everything it holds go.
int deleteCompany(db::Store& store, const std::string& name, const std::string& confirm) {
  if (confirm != name) {
    std::fprintf(stderr, "to delete a company, type its name again: --confirm \"%s\"\n",
                 name.c_str());
    return 1;
  }
  const auto id = store.Companies().FindCompany(name);
  // An unknown name and a deletion that returns nothing both leave gone empty and share the
  // message below.
  const auto gone = id ? store.Companies().DeleteCompany(*id) : std::nullopt;
  if (!gone) {
    std::fprintf(stderr, "no company \"%s\"\n", name.c_str());
    return 1;
  }
  std::printf(
      "company \"%s\" deleted: %lld records, %lld imports, %lld audit runs and %lld decisions "
      "removed, "
      "with its profiles and suppressions\n",
      name.c_str(), static_cast<long long>(gone->Records), static_cast<long long>(gone->Imports),
      static_cast<long long>(gone->Runs), static_cast<long long>(gone->Decisions));
  return 0;
}

}  // namespace

int cmdCompanies(const Args& rest) {
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  try {
    if (const std::string name = flagVal(rest, "delete", ""); !name.empty())
      return deleteCompany(store, name, flagVal(rest, "confirm", ""));
    for (const auto& name : store.Companies().Names()) {
      std::fwrite(name.data(), 1, name.size(), stdout);
      std::fputc('\n', stdout);
    }
  } catch (const std::exception& e) {
    return failed(e);
  }
  return 0;
}

}  // namespace qv::cli
