// Reading an import's source and choosing how its columns, amounts and dates read.
#include <algorithm>
#include <utility>

#include "imp/kinds.h"
#include "ingest/ingest.h"
#include "util/error.h"

namespace qv::ingest {

namespace {

// Records of a CSV file read before the rest: the header is looked for among
// the first 20 rows, and the head is what the job holds until it runs.
constexpr size_t kHeadRecords = 21;

std::string presetOrGeneric(const std::string& preset) {
  return preset.empty() ? "generic" : preset;
}

}  // namespace

NoSuchProfile::NoSuchProfile(const std::string& name) : util::Error("profile not found: " + name) {}

Job::Job(db::Store& store, int64_t company, const Source& src)
    : store_(store), company_(company), kind_(src.Kind), preset_(presetOrGeneric(src.Preset)) {
  // A large CSV file is not held as a table of text: its head is, and the
  // data rows are counted now and read again a part at a time while the
  // records are stored. A workbook, a vendor master and a header row below
  // the head are read whole.
  std::shared_ptr<imp::Table> whole;
  const auto readWhole = [&] {
    whole = std::make_shared<imp::Table>(imp::ReadTable(src.Path, src.Read));
  };
  if (src.Hold == Holding::Head && !imp::IsWorkbookName(src.Path) && kind_ != imp::kVendors.Name)
    csv_ = std::make_unique<imp::CsvSource>(src.Path, src.Read, kHeadRecords);
  else
    readWhole();
  imp::Table& read = csv_ ? csv_->head() : *whole;
  std::optional<int> line = src.HeaderRow;
  if (!line) {
    std::vector<db::Profile> saved;
    try {
      saved = store_.Imports().Profiles(company_, kind_);
    } catch (const std::exception&) {
      // Without saved profiles the header row is found by the synonyms alone.
    }
    line = imp::FindHeaderRow(read, kind_, preset_, [&](const auto& headers) {
      return std::any_of(saved.begin(), saved.end(),
                         [&](const auto& p) { return p.Headers == headers; });
    });
  }
  if (csv_ && line && !csv_->useHeaderRow(*line)) {
    csv_.reset();
    readWhole();
  }
  if (!csv_ && line) imp::UseHeaderRow(*whole, *line);
  dataRows_ = csv_ ? csv_->count() : whole->rowCount();
  whole_ = std::move(whole);
  headers_ = table().Headers;
}

Job::Job(db::Store& store, int64_t company, std::string kind,
         std::shared_ptr<const imp::Table> table)
    : store_(store),
      company_(company),
      kind_(std::move(kind)),
      preset_(presetOrGeneric("")),
      whole_(std::move(table)),
      headers_(whole_->Headers),
      dataRows_(whole_->rowCount()) {}

Job::~Job() = default;

const imp::Table& Job::table() const { return csv_ ? csv_->head() : *whole_; }

MappingChoice Job::chooseMapping(const MappingAsk& ask) const {
  MappingChoice c;
  if (!ask.Spec.empty()) {
    try {
      c.Mapping = imp::ParseMappingSpec(ask.Spec);
    } catch (const std::exception& e) {
      throw BadMapping(util::UserText(e));
    }
    c.From = MappingFrom::Spec;
    return c;
  }
  if (!ask.Profile.empty()) {
    const auto found = store_.Imports().FindProfile(company_, kind_, ask.Profile);
    if (!found) throw NoSuchProfile(ask.Profile);
    c.Mapping = found->Mapping;
    c.From = MappingFrom::NamedProfile;
    c.Profile = ask.Profile;
    return c;
  }
  const imp::MappingChoice chosen = imp::ChooseMapping(
      headers_, preset_,
      [&]() -> std::optional<imp::SavedMapping> {
        if (auto p = store_.Imports().MatchProfile(company_, kind_, headers_))
          return imp::SavedMapping{p->Name, p->Mapping};
        return std::nullopt;
      },
      kind_);
  c.Mapping = chosen.Mapping;
  c.From = chosen.Profile ? MappingFrom::MatchedProfile : MappingFrom::Synonyms;
  c.Profile = chosen.Profile.value_or("");
  c.Missing = chosen.Missing;
  return c;
}

AmountUnit Job::unit(const imp::Mapping& mapping, const std::string& asked) const {
  if (!asked.empty()) return {asked, false};
  std::string named = imp::unitFromHeader(table(), mapping);
  if (named.empty()) return {"dollars", false};
  return {std::move(named), true};
}

imp::DateOrderChoice Job::dates(int dateColumn, imp::DateOrder forced) const {
  return csv_ ? csv_->dateOrder(dateColumn, forced)
              : imp::ChooseDateOrder(*whole_, dateColumn, forced);
}

void Job::saveProfile(const std::string& name, const imp::Mapping& mapping) {
  store_.Imports().SaveProfile(company_, db::Profile{name, kind_, headers_, mapping});
}

}  // namespace qv::ingest
