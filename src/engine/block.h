// Blocking: candidate pairs, recurring series and register keys from the
// records' blocking keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/containers.h"
#include "engine/passes.h"
#include "engine/rec.h"
#include "engine/register.h"
#include "engine/tasks.h"

namespace qv::engine {

// Position pairs (first < second) of records sharing a blocking key through a
// bucket of at most 400 members, each pair once, in no fixed order.
std::vector<std::pair<uint32_t, uint32_t>> candidates(const std::vector<rec>& recs);

// For every position, a series number shared by the records of one recurring
// series (same vendor, series prefix and amount; at least 3 records), or -1.
std::vector<int32_t> seriesKeys(const std::vector<rec>& recs);

// Payments within this much of the register amount are instalments, not an
// overpayment: amount × 1005 / 1000 in exact integer arithmetic (a floating
// 1.005 gives 50249 for 50000), which for amounts above zero is amount plus
// amount / 200, truncated; 128 bits keep the largest amounts from overflowing.
__int128 tolerance(int64_t registerAmount);

// What the blocking passes found: the candidate pairs (as candidates) and
// the series (as seriesKeys). With a register, also each record's
// vendor-and-invoice key, known by the position of its first record, and
// per key (indexed by that position) whether the register has an amount
// above zero for it (the largest of its invoices' amounts), and whether its
// records' amounts together pass that amount's tolerance.
struct blocks {
  static constexpr uint8_t kRegistered = 1, kOverpaid = 2;
  explicit blocks(std::pmr::memory_resource& mem = systemPages())
      : pairs(mem), series(mem), keyOf(mem), keyState(mem) {}
  bigVector<std::pair<uint32_t, uint32_t>> pairs;
  bigVector<int32_t> series;
  bigVector<uint32_t> keyOf;
  bigVector<uint8_t> keyState;
};
blocks block(const std::vector<rec>& recs);

// What block does, fed one record at a time as the records are made, so
// that each record is read for its keys while it is still in cache; and,
// for the payment audit, the register's invoices. Records and invoices
// come from one thread at a time; the blocking work may then be spread
// over threads as its tasks say.
class blocker {
 public:
  // expected records and register invoices; withRegister for the payment
  // audit. Its tables, and those of the blocks run makes, come from mem,
  // which must outlive them.
  blocker(size_t expected, size_t expectedRegister, bool withRegister,
          std::pmr::memory_resource& mem = systemPages());
  // In list order, with the number's series prefix and the vendor's key
  // where the builder gave them (else they are worked out again).
  void add(const rec& r, const invPrefix& prefix, uint32_t vendorKey);
  void add(const rec& r);
  // A register invoice, in any order, before the records or after them or
  // beside them (see registerDone); its vendor's key is b's for the name.
  void addInvoice(recBuilder& b, std::string_view vendor, std::string_view invoiceNo,
                  int64_t amount);
  // The same for an invoice already normalised: its canonical vendor key
  // and its number.
  void addInvoice(uint32_t vendorKey, const invNumber& inv, int64_t amount);
  // Every record of another blocker as a register invoice: recs, which made
  // was fed, under made's vendor keys and the keys made worked out for them.
  void addRegister(const blocker& made, std::span<const rec> recs);
  // The register's invoices may come under vendor keys of their own:
  // registerDone, after the last invoice and the last record, gives for
  // each vendor key of the records the register's (kNoVendor when it has
  // none), or nothing when they are the same.
  static constexpr uint32_t kNoVendor = ~uint32_t(0);
  void registerDone(std::vector<uint32_t> toRegister = {});
  // The blocking work, once all records are in: kOtherPasses passes that
  // need no register, and the vendor-and-invoice pass in kVendorInvParts
  // parts (each half of the records' register amounts, and the keys
  // records share), which with a register come after registerDone. Each
  // runs once, side by side with any of the others; collect, after all of
  // them, joins what they found.
  static constexpr unsigned kOtherPasses = unsigned(kPasses.size()) - 1;
  static constexpr unsigned kVendorInvParts = 3;
  void otherPass(std::span<const rec> recs, unsigned other);
  void vendorInvPart(std::span<const rec> recs, unsigned part);
  blocks collect();
  // All of that added to g: the tasks of recs (read when they run), after
  // the task recordsIn and, for the vendor-and-invoice parts, registerIn.
  // Returns the tasks collect must come after.
  std::vector<taskGraph::id> addTasks(taskGraph& g, const bigVector<rec>& recs,
                                      taskGraph::id recordsIn, taskGraph::id registerIn);
  std::vector<taskGraph::id> addTasks(taskGraph& g, const bigVector<rec>& recs,
                                      taskGraph::id recordsIn) {
    return addTasks(g, recs, recordsIn, recordsIn);
  }
  // All of it here, on as many workers; registerDone() first if it has not
  // come. The result is the same whatever the workers.
  blocks run(std::span<const rec> recs, unsigned workers = 1);

 private:
  // Vendor and invoice number, packed into 64 bits where it fits, so that
  // keys, and the register's above all, compare without reaching for the
  // records.
  struct vendorInvKey {
    uint64_t packed;
  };
  using pairList = std::vector<std::pair<uint32_t, uint32_t>>;
  // What the other passes found: their pairs, pass by pass, and the series.
  struct otherLists {
    explicit otherLists(std::pmr::memory_resource& mem) : series(mem) {}
    std::array<pairList, kOtherPasses> pairs;
    bigVector<int32_t> series;
  };
  // Pass Pass of kPasses, one of the others.
  template <size_t Pass>
  void runPass(std::span<const rec> recs, sortSpace& space);
  // The vendor-and-invoice pass's parts with a register: the state of each
  // key of records [from, to) as if the record were alone in it; and the
  // keys records share, known by their first record: pairs, keys into
  // keyOf, and those keys' states.
  using keyStates = std::vector<std::pair<uint32_t, uint8_t>>;
  void registerStates(std::span<const rec> recs, bigVector<uint8_t>& keyState, uint32_t from,
                      uint32_t to);
  void sharedKeys(std::span<const rec> recs, bigVector<uint32_t>& keyOf, pairList& pairs,
                  keyStates& states, sortSpace& space);
  // Record x's key in the register (kNoKey as packed when its vendor has
  // none there).
  registerKey registerKeyOf(std::span<const rec> recs, uint32_t x) const;
  // Whether records a and b share their vendor-and-invoice key.
  bool sameVendorInv(std::span<const rec> recs, uint32_t a, uint32_t b) const;
  std::pmr::memory_resource* mem_;
  grouper<vendorInvKey> byVendorInv_;
  std::array<grouper<>, kOtherPasses> byOther_;
  invoiceRegister register_;
  std::vector<uint32_t> toRegister_;  // by the records' vendor keys; none when the same
  otherLists others_;
  bool registerIn_ = false;  // registerDone came
  // What the vendor-and-invoice parts found.
  blocks partOut_;
  pairList partPairs_;
  keyStates partStates_;
  uint32_t n_ = 0;
  bool withRegister_;
};

}  // namespace qv::engine
