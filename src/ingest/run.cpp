// An import's records made and stored: one batch, a chunk at a time.
#include <exception>
#include <thread>
#include <utility>

#include "imp/kinds.h"
#include "ingest/chunk_queue.h"
#include "ingest/ingest.h"

namespace qv::ingest {

namespace {

// Rows converted and handed to the store at a time: a chunk's records are
// some megabytes, so the few that wait stay small, and each is written in one
// go of the store's prepared statements.
constexpr size_t kChunkRows = 32768;

// Thrown from the maker when rows were read and every one was rejected: the
// transaction goes with it, so nothing is stored.
struct NothingImported {};

}  // namespace

Outcome Job::run(const Plan& plan) {
  Outcome out;
  imp::Result& result = out.Result;
  const db::Fingerprint print = db::FingerprintOf(table(), plan.Mapping);
  imp::Converter converter(plan.Mapping, kind_, plan.Unit, imp::kRowIDPrefix, plan.Dates, result);
  const bool refuse = plan.WhenAllRejected == AllRejected::Refuse;

  if (kind_ == imp::kVendors.Name) {
    // The vendor master is stored whole: its bank history is taken first.
    converter.convertAll(*whole_);
    whole_.reset();
    if (refuse && result.Total() == 0 && result.Rejected() > 0) return out;
    out.ImportID = store_.Imports().RecordImport(company_, kind_, plan.File, plan.ProfileName,
                                                 result, print, &out.Counts);
    result.Vendors = {};
    return out;
  }

  // Records are stored chunk by chunk while the next ones are made, so
  // converting and storing share the machine's cores.
  ChunkQueue chunks;
  std::thread maker([&] {
    try {
      int64_t made = 0;
      const imp::RecordSink sink = [&](imp::Result&& chunk) {
        made += chunk.Total();
        chunks.push(std::move(chunk));
      };
      if (csv_) {
        imp::CsvSource::Parts parts = csv_->rows();
        imp::Table part;
        while (parts.next(part, kChunkRows)) converter.convert(part, kChunkRows, sink);
      } else {
        converter.convert(*whole_, kChunkRows, sink);
      }
      if (refuse && made == 0 && result.Rejected() > 0) throw NothingImported{};
      chunks.finish(nullptr);
    } catch (...) {
      chunks.finish(std::current_exception());
    }
  });
  std::exception_ptr failure;
  int64_t id = 0;
  bool nothing = false;
  try {
    id = store_.Imports().RecordImportChunks(
        company_, kind_, plan.File, plan.ProfileName, [&] { return chunks.pop(); }, result, print,
        &out.Counts);
  } catch (const NothingImported&) {
    nothing = true;  // the batch went with the transaction
  } catch (...) {
    failure = std::current_exception();
  }
  chunks.abandon();
  maker.join();
  // The rows are no longer needed; the headers are kept for a profile.
  csv_.reset();
  whole_.reset();
  if (failure) std::rethrow_exception(failure);
  if (!nothing) out.ImportID = id;
  return out;
}

}  // namespace qv::ingest
