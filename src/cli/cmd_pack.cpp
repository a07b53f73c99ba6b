/*
 * Builds an evidence pack for one audit run and writes it to disk, or reads a pack back and
 * reports whether it holds. The archive is held in memory as a whole in both directions. Building,
 * writing and checking failures each become a message on standard error and exit status 1.
 */
#include <cstdio>
#include <new>

#include "cli/cli.h"
#include "pack/pack.h"
#include "util/file.h"
#include "util/text.h"

namespace qv::cli {

int cmdPack(const Args& rest) {
  const std::string company = flagVal(rest, "company", "");
  const std::string out = flagVal(rest, "out", "");
  const std::string runText = flagVal(rest, "run", "");
  if (company.empty() || out.empty()) {
    std::fputs("pack requires --company NAME and --out FILE.zip\n", stderr);
    return 1;
  }
  // Stays empty when --run is absent, and pack::Build then gets no run number. Text that does not
  // parse, zero and negative numbers are refused here, before the database is opened.
  std::optional<int64_t> run;
  if (!runText.empty()) {
    run = util::parseInt64(runText);
    if (!run || *run <= 0) {
      std::fprintf(stderr, "pack: --run takes a run number, not %s\n", runText.c_str());
      return 1;
    }
  }
  db::Store store = openDB(flagVal(rest, "db", "quarvel.db"));
  pack::Pack p;
  // bad_alloc derives from std::exception, so its handler has to stand first to be reached.
  try {
    p = pack::Build(store, company, run);
  } catch (const std::bad_alloc&) {
    std::fputs("pack: not enough memory to build the pack\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    return failedStep("pack", e);
  }
  try {
    util::writeFile(out, p.Bytes, 0644);
  } catch (const std::exception& e) {
    return failedStep("write pack", e);
  }
  std::printf("wrote %s (%zu bytes): run #%lld of %s at %s\nmanifest SHA-256 %s\n", out.c_str(),
              p.Bytes.size(), static_cast<long long>(p.RunID), company.c_str(), p.RanAt.c_str(),
              p.Digest.c_str());
  return 0;
}

int cmdVerifyPack(const Args& rest) {
  if (rest.empty() || rest[0].empty()) {
    std::fputs("usage: qv verify-pack FILE.zip\n", stderr);
    return 1;
  }
  pack::Verdict v;
  try {
    v = pack::Verify(util::readFile(rest[0]));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "verify-pack: not enough memory to check %s\n", rest[0].c_str());
    return 1;
  } catch (const std::exception& e) {
    return failedStep("verify-pack", e);
  }
  for (const auto& p : v.Problems) std::printf("%s\n", p.c_str());
  for (const auto& n : v.Notes) std::printf("note: %s\n", n.c_str());
  std::printf("manifest SHA-256 %s\n%s\n", v.Digest.c_str(), pack::VerdictLine(v).c_str());
  // Notes are printed but do not affect the status; 0 needs both flags to be true.
  return v.Intact && v.Reproduce ? 0 : 1;
}

}  // namespace qv::cli
