// Corpus commands: gen, audit, eval and all work on corpus directories and
// run the detection engine end to end.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "engine/engine.h"
#include "eval/eval.h"
#include "gen/gen.h"
#include "store/store.h"
#include "util/text.h"
#include "vendorcheck/vendorcheck.h"

namespace qv::cli {

namespace {

// The seed for `gen` with a kind other than big, and for `all` when QV_SEED gives no usable
// number. The big corpus takes kBigSeed in both commands, so QV_SEED does not change it.
constexpr int64_t kDefaultSeed = 42;
constexpr int64_t kBigSeed = 7;
constexpr int kVendors = 120, kPaid = 12000;
constexpr int kBigVendors = 400, kBigPaid = 200000;

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

int usage(const char* text) {
  std::fprintf(stderr, "usage: %s\n", text);
  return 1;
}

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

// Groups may be absent, which counts as zero groups.
size_t truthGroups(const model::Truth& t) { return t.Groups ? t.Groups->size() : 0; }

// The vendor master beside a generated corpus; its summary line.
std::string writeVendors(const std::string& dir, int64_t seed, const model::Corpus& corpus,
                         bool plant) {
  // Must get the seed and corpus that were just generated, since the vendors are made from them. A
  // write failure is left to the caller, and the summary is returned, not printed, so that the
  // caller can put it after its own line.
  const gen::VendorMaster m = gen::GenerateVendors(seed, corpus, plant);
  store::WriteVendors(dir, m.Vendors, m.Truth);
  return fmt::format("vendor master: {} vendors, {} planted cases\n", m.Vendors.size(),
                     truthGroups(m.Truth));
}

// The vendor checks scored against the planted cases (bank changes come from
// the changed-at column: a corpus has no import history).
std::string evalVendors(const std::vector<model::Vendor>& vendors, const model::Truth& truth,
                        const model::Corpus& corpus) {
  return eval::EvaluateVendors(truth, vendorcheck::Check(vendors, {}, corpus.Payments)).String();
}

// fn hands its result back through its captures, as the return value is the elapsed time. The
// steady clock keeps a change of the system time out of the figure; an exception from fn passes
// through.
template <class Fn>
std::chrono::nanoseconds timed(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start);
}

// The seed of `all`: a signed decimal number at the start of the text
// (leading blanks skipped, anything after it ignored), else the default.
int64_t seedFromEnv(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultSeed;
  std::string_view s(value);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  // The sign and digits from i up to end form the number. For "  -7abc", i is 2, the sign moves
  // end to 3 and the digit to 4, so "-7" is parsed.
  size_t end = i;
  if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
  const size_t digits = end;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  // Text with no digit after the blanks and sign, such as "abc" or "-", gives 42 without reaching
  // the parser.
  if (end == digits) return kDefaultSeed;
  bool overflow = false;
  const auto v = util::parseInt64(s.substr(i, end - i), &overflow);
  if (!v || overflow) return kDefaultSeed;
  return *v;
}

}  // namespace

// The list is the whole command line, so the kind is all[2] and four entries are the minimum. A
// kind other than big and clean gets the default seed and sizes with planted cases, and its word
// is echoed in the summary.
int cmdGen(const Args& all) {
  if (all.size() < 4) return usage("qv gen <kind> <dir>");
  const std::string& kind = all[2];
  const std::string& dir = all[3];
  int64_t seed = kDefaultSeed;
  int vendors = kVendors, paid = kPaid;
  bool plant = true;
  if (kind == "big") {
    seed = kBigSeed;
    vendors = kBigVendors;
    paid = kBigPaid;
  } else if (kind == "clean") {
    plant = false;
  }
  const auto [corpus, truth] = gen::Generate(seed, vendors, paid, plant);
  // Filled inside the try and printed after it, so no summary appears unless both the corpus and
  // the vendor master were written.
  std::string master;
  try {
    store::WriteCorpus(dir, corpus, truth);
    master = writeVendors(dir, seed, corpus, plant);
  } catch (const std::exception& e) {
    return failed(e);
  }
  out(fmt::format("generated {}: {} invoices, {} payments, {} truth groups\n", kind,
                  corpus.Invoices.size(), corpus.Payments.size(), truthGroups(truth)));
  out(master);
  return 0;
}

int cmdAudit(const Args& all) {
  if (all.size() < 3) return usage("qv audit <dir>");
  const std::string& dir = all[2];
  model::CorpusText corpus;
  try {
    corpus = store::ReadCorpusText(dir);
  } catch (const std::exception& e) {
    return failed(e);
  }
  engine::Audits found;
  const auto took = timed([&] { found = engine::AuditAll(corpus); });
  const model::Findings &pays = found.Payments, &invs = found.Invoices;
  // The summary matters more than the files: failures to write them are not reported.
  try {
    // Each file has its own try, so a failure on the payments file still leaves the invoices file
    // to be written.
    store::WriteFindings(join(dir, "findings-payments.json"), pays);
  } catch (const std::exception&) {
  }
  try {
    store::WriteFindings(join(dir, "findings-invoices.json"), invs);
  } catch (const std::exception&) {
  }
  out(fmt::format(
      "audit {}: {} payments / {} invoices in {} -> {} payment groups ({} pairs), {} invoice "
      "groups ({} pairs), orphan payments={}\n",
      dir, corpus.Payments.size(), corpus.Invoices.size(), util::duration(took), pays.Groups.size(),
      pays.Pairs.size(), invs.Groups.size(), invs.Pairs.size(), pays.OrphanPayments));
  return 0;
}

int cmdEval(const Args& all) {
  if (all.size() < 3) return usage("qv eval <dir>");
  model::Corpus corpus;
  model::Truth truth;
  std::optional<std::pair<std::vector<model::Vendor>, model::Truth>> master;
  try {
    std::tie(corpus, truth) = store::ReadCorpus(all[2]);
    master = store::ReadVendors(all[2]);
  } catch (const std::exception& e) {
    return failed(e);
  }
  const engine::Audits found = engine::AuditAll(corpus);
  out(eval::Evaluate("payments", truth, found.Payments).String());
  out(eval::Evaluate("invoices", truth, found.Invoices).String());
  // With no vendor master read, the vendor score is left out and the status is still 0.
  if (master) out(evalVendors(master->first, master->second, corpus));
  return 0;
}

// Ignores its arguments: the directories are under corpus/ in the working directory and the seed
// comes from the environment. The mixed and clean corpora must be written or the command ends; the
// big one may fail to reach the disk.
int cmdAll(const Args&) {
  const int64_t seed = seedFromEnv(std::getenv("QV_SEED"));
  for (const char* name : {"mixed", "clean"}) {
    const std::string dir = join("corpus", name);
    // Named references, not a structured binding: lambdas below capture them.
    const auto generated = gen::Generate(seed, kVendors, kPaid, std::string(name) == "mixed");
    const model::Corpus& corpus = generated.first;
    const model::Truth& truth = generated.second;
    const bool plant = std::string(name) == "mixed";
    const gen::VendorMaster master = gen::GenerateVendors(seed, corpus, plant);
    try {
      store::WriteCorpus(dir, corpus, truth);
      store::WriteVendors(dir, master.Vendors, master.Truth);
    } catch (const std::exception& e) {
      return failed(e);
    }
    engine::Audits found;
    const auto took = timed([&] { found = engine::AuditAll(corpus); });
    const model::Findings &pays = found.Payments, &invs = found.Invoices;
    out(fmt::format("== {} corpus: {} invoices, {} payments, audit {} ==\n", name,
                    corpus.Invoices.size(), corpus.Payments.size(), util::duration(took)));
    out(eval::Evaluate("payments", truth, pays).String());
    out(eval::Evaluate("invoices", truth, invs).String());
    out(evalVendors(master.Vendors, master.Truth, corpus));
  }

  // The big corpus is audited as read back from its files, as `audit` reads
  // a client's, once the generated records are gone: it is never in memory
  // twice. When it cannot be kept on disk, it is audited as generated.
  const std::string bigDir = join("corpus", "big");
  model::Findings pays;
  size_t bigPayments = 0;
  std::chrono::nanoseconds took{};
  // Returns true when the big corpus was written and still has to be audited from its files, false
  // when it was audited here and pays and took are filled. A failed write falls through to the
  // audit. The generated records are local, so they are freed before the caller reads the files.
  const auto auditGenerated = [&](bool keep) {
    const auto generated = gen::Generate(kBigSeed, kBigVendors, kBigPaid, true);
    bigPayments = generated.first.Payments.size();
    try {
      if (keep) {
        store::WriteCorpus(bigDir, generated.first, generated.second);
        return true;
      }
    } catch (const std::exception&) {
    }
    took = timed([&] { pays = engine::AuditPayments(generated.first); });
    return false;
  };
  if (auditGenerated(true)) {
    std::optional<model::CorpusText> big;
    try {
      big = store::ReadCorpusText(bigDir);
    } catch (const std::exception&) {
      // The files were written but cannot be read back, so the same seed and sizes produce the
      // corpus again for an audit in memory. big stays empty here, which skips the audit below.
      auditGenerated(false);
    }
    if (big) took = timed([&] { pays = engine::AuditPayments(*big); });
  }
  out(fmt::format("== big corpus: {} payments audited in {} -> {} groups, {} pairs ==\n",
                  bigPayments, util::duration(took), pays.Groups.size(), pays.Pairs.size()));
  return 0;
}

}  // namespace qv::cli
