/*
 * Turns the command line into a call of one command function and returns its exit status. The
 * command word is looked up in a table, its arguments are screened, and only then does the command
 * run. The flag helpers search the raw argument list each time, so no parsed form of the options
 * is kept.
 */
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "cli/cli.h"
#include "util/version.h"

namespace qv::cli {

// Takes the argument after the first match, so "--db a.db --db b.db" yields a.db. The loop stops
// one short of the end: a flag standing last has no value and yields def.
std::string flagVal(const Args& args, const std::string& name, const std::string& def) {
  const std::string want = "--" + name;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == want) return args[i + 1];
  }
  return def;
}

bool hasFlag(const Args& args, const std::string& name) {
  return std::find(args.begin(), args.end(), "--" + name) != args.end();
}

int cmdVersion(const Args&) {
  std::printf("Quarvel %s\n", util::kVersion);
  return 0;
}

int run(const Args& argv) {
  if (argv.size() < 2) {
    std::fputs("usage: qv <gen|audit|eval|all|import|auditdb|profiles|companies> ...\n", stdout);
    return 1;
  }
  // The size test above guarantees the program name and the command word; with just those two,
  // rest is empty.
  const Args rest(argv.begin() + 2, argv.end());
  // Each entry gets the whole argument list and the rest after the command word.
  using Fn = std::function<int(const Args& all, const Args& rest)>;
  static const std::map<std::string, Fn> table = {
      {"version", [](const Args&, const Args& r) { return cmdVersion(r); }},
      {"companies", [](const Args&, const Args& r) { return cmdCompanies(r); }},
      {"recon", [](const Args&, const Args& r) { return cmdRecon(r); }},
      {"cashapp", [](const Args&, const Args& r) { return cmdCashapp(r); }},
      {"serve", [](const Args&, const Args& r) { return cmdServe(r); }},
      {"gen", [](const Args& a, const Args&) { return cmdGen(a); }},
      {"audit", [](const Args& a, const Args&) { return cmdAudit(a); }},
      {"eval", [](const Args& a, const Args&) { return cmdEval(a); }},
      {"all", [](const Args& a, const Args&) { return cmdAll(a); }},
      {"import", [](const Args&, const Args& r) { return cmdImport(r); }},
      {"profiles", [](const Args&, const Args& r) { return cmdProfiles(r); }},
      {"imports", [](const Args&, const Args& r) { return cmdImports(r); }},
      {"auditdb", [](const Args&, const Args& r) { return cmdAuditDB(r); }},
      {"report", [](const Args&, const Args& r) { return cmdReport(r); }},
      {"help", [](const Args&, const Args& r) { return cmdHelp(r); }},
      {"demo", [](const Args&, const Args& r) { return cmdDemo(r); }},
      {"pack", [](const Args&, const Args& r) { return cmdPack(r); }},
      {"verify-pack", [](const Args&, const Args& r) { return cmdVerifyPack(r); }},
      // [command table]
  };
  auto it = table.find(argv[1]);
  if (it == table.end()) {
    // "qv --help" reads like a request for help, not a misspelt command.
    if (argv[1] == "--help" || argv[1] == "-h") return cmdHelp({});
    std::printf("unknown command: %s\n", argv[1].c_str());
    return 1;
  }
  // A status from screen is final, whether it printed help or refused an option; an empty result
  // lets the command run.
  if (const auto status = screen(argv[1], rest)) return *status;
  return it->second(argv, rest);
}

}  // namespace qv::cli
