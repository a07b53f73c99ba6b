// One import of a file into a company's store, for the command line and the
// wizard alike: the source read and its header row found, the mapping, unit
// and date order chosen, then the records converted and stored chunk by chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "imp/imp.h"
#include "util/error.h"

namespace qv::ingest {

// How much of a CSV file a job holds while it runs. A workbook and a vendor
// master are always held whole.
enum class Holding {
  Head,   // the first records; the data rows are counted, then read again a part at a time
  Whole,  // the whole table, to be kept for later (a wizard's preview)
};

// What an import reads and how.
struct Source {
  std::string Path;
  std::string Kind;  // one of imp::Kinds()
  imp::ReadOptions Read;
  std::optional<int> HeaderRow;  // the header's row number; none: found from the headers
  std::string Preset;            // a preset of header synonyms; "" is "generic"
  Holding Hold = Holding::Head;
};

// Where a job's mapping came from.
enum class MappingFrom {
  Spec,            // the mapping text the user gave
  NamedProfile,    // the saved profile the user named
  MatchedProfile,  // the saved profile with the file's header row
  Synonyms,        // the preset's and the generic header synonyms
};

struct MappingChoice {
  imp::Mapping Mapping;
  MappingFrom From = MappingFrom::Synonyms;
  std::string Profile;               // the saved profile's name; "" unless from one
  std::vector<std::string> Missing;  // roles the synonyms left open
};

// What the user asked of the mapping. Spec wins over Profile; with neither, a
// saved profile with the same header row wins over the synonyms.
struct MappingAsk {
  std::string Spec;     // "vendor=2,invoice_no=3,date=1,amount=4"
  std::string Profile;  // a saved profile's name
};

// Thrown for a mapping text that cannot be read; the text says what is wrong
// with it ("unknown role \"payee\"").
class BadMapping : public util::Error {
 public:
  using util::Error::Error;
};

// Thrown when the profile asked for is not saved: "profile not found: NAME".
class NoSuchProfile : public util::Error {
 public:
  explicit NoSuchProfile(const std::string& name);
};

// The unit the amount column is read in.
struct AmountUnit {
  std::string Word;         // "dollars" or "cents"
  bool FromHeader = false;  // none was asked for and the amount column's header names it
};

// A file whose every row with data was rejected is refused as a failure, or
// stored as a batch without records that keeps the rejects.
enum class AllRejected { Refuse, StoreEmptyBatch };

// How a job's records are made and stored.
struct Plan {
  imp::Mapping Mapping;
  std::string Unit;            // "cents", or anything else for dollars
  imp::DateOrderChoice Dates;  // Job::dates
  std::string File;            // the batch's file name
  std::string ProfileName;     // the batch's profile name; "" for none
  AllRejected WhenAllRejected = AllRejected::Refuse;
};

struct Outcome {
  // The batch stored; none when every row with data was rejected and the plan
  // refuses that, and then nothing was stored.
  std::optional<int64_t> ImportID;
  db::ImportCounts Counts;
  imp::Result Result;  // the rejects, counters and date order; no records
  int64_t stored() const { return Counts.New + Counts.Replaced; }
};

// One import into one company. The store must outlive the job; one thread at a
// time. Store failures are thrown as the store throws them.
class Job {
 public:
  // Reads the source and puts its header row in place: the one asked for, or
  // the first of the first rows that a saved profile of the kind or the
  // synonyms map completely. Throws util::Error for a file that cannot be
  // read, a bound it passes, or a header row asked for that it does not have.
  Job(db::Store& store, int64_t company, const Source& src);
  // A job on a table read before with its header row in place (a wizard's
  // preview); the synonyms are the generic ones.
  Job(db::Store& store, int64_t company, std::string kind, std::shared_ptr<const imp::Table> table);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The headers and the reading's particulars, and the rows held (for a CSV
  // file held by its head, the head's); valid until run.
  const imp::Table& table() const;
  // The table held whole, to be kept; null for a CSV file held by its head.
  std::shared_ptr<const imp::Table> wholeTable() const { return whole_; }
  // The data rows below the header.
  size_t dataRows() const { return dataRows_; }
  // The preset of synonyms, "generic" when none was named.
  const std::string& preset() const { return preset_; }

  // Throws BadMapping, NoSuchProfile, or the store's failure to read a named
  // profile; a failure to read the profiles matched by header row counts as
  // finding none.
  MappingChoice chooseMapping(const MappingAsk& ask) const;
  // asked when given, else the unit the amount column's header names, else dollars.
  AmountUnit unit(const imp::Mapping& mapping, const std::string& asked) const;
  // The order the slash dates of the column read in, and why.
  imp::DateOrderChoice dates(int dateColumn, imp::DateOrder forced) const;

  // Converts the rows and stores them as one batch, in one transaction: a
  // chunk at a time while the next ones are made, the vendor master whole
  // (its bank history is taken first). On failure nothing of the batch is
  // left. Once per job: the rows are let go.
  Outcome run(const Plan& plan);
  // Saves the mapping as the named profile of the kind with the file's headers.
  void saveProfile(const std::string& name, const imp::Mapping& mapping);

 private:
  db::Store& store_;
  int64_t company_;
  std::string kind_;
  std::string preset_;
  std::unique_ptr<imp::CsvSource> csv_;      // a CSV file held by its head
  std::shared_ptr<const imp::Table> whole_;  // otherwise
  std::vector<std::string> headers_;
  size_t dataRows_ = 0;
};

}  // namespace qv::ingest
