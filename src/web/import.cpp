// Import from the browser: the preview parks an uploaded table under a random
// token, the confirmation converts and stores it.
#include <fcntl.h>
#include <malloc.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ingest/ingest.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using util::Json;

namespace {

// Takes an uploaded table from a multipart body to the store in two requests. The preview streams
// the file part to a temporary file, has an ingest job read it and choose a mapping, and parks the
// table in pending_ under a random token. The confirmation takes that entry out by its token and
// runs a second job over the same table with the mapping from its own body. Requests share
// pending_, which is used here under mu_, while a separate mutex lets one upload at a time be read
// into a table. The last two endpoints list a company's import batches and undo one.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), int(buf.size())) != 1)
    throw util::Error("crypto/rand: random source failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

// The temporary copy of an upload; removed on every way out of the request.
class TempFile {
 public:
  TempFile() = default;
  // A copy would own the same descriptor and path, and the first of the two to go would close and
  // unlink the file under the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // finish() leaves fd_ at -1, so the descriptor isn't closed twice, and path_ stays empty until
    // create() succeeds, so an object without a file removes nothing.
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file exclusively under a fresh random name in dir.
  void create(const std::filesystem::path& dir, const std::string& ext) {
    for (int attempt = 0;; ++attempt) {
      const std::string path = (dir / ("qv-upload-" + randomHex(8) + ext)).string();
      // O_EXCL makes a name already taken fail with EEXIST instead of opening that file; mode 0600
      // keeps the upload to its owner.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = path;
        return;
      }
      // Only a name collision is tried again: attempts 0 to 9 may go round, the eleventh throws.
      // Any other error throws at once.
      if (errno != EEXIST || attempt >= 10) throw util::Error(util::pathError("open", path, errno));
    }
  }

  // Appends data; records the first failure instead of throwing.
  void write(const char* data, size_t n) {
    // The system may take fewer bytes than offered: with n = 10 and w = 4, data moves on by 4 and
    // 6 remain. Once error_ is set, later calls do nothing, so the first failure is the one
    // reported.
    while (error_.empty() && n > 0) {
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        error_ = util::pathError("write", path_, errno);
        return;
      }
      data += w;
      n -= size_t(w);
    }
  }

  // Closes the descriptor; the file stays until the object goes away.
  void finish() {
    // A close can report a failure of earlier writes, so its result counts, but it doesn't replace
    // an error already recorded. fd_ becomes -1 even when close fails, since the number may soon
    // belong to another thread's file.
    if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty())
      error_ = util::pathError("close", path_, errno);
    fd_ = -1;
  }

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // Lets readForm record a failed create() in the same place as write errors; importPreview
  // answers either with 500.
  void fail(const std::string& e) { error_ = e; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

Json rowsJson(const imp::Table& table, size_t limit) {
  Json a = Json::array();
  for (size_t i = 0; i < table.rowCount() && i < limit; ++i) {
    Json r = Json::array();
    for (const std::string_view c : table.row(i)) r.push_back(std::string(c));
    a.push_back(std::move(r));
  }
  return a;
}

Json textList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// An upload form as read: the small fields in memory, the file part in a
// temporary file.
struct uploadForm {
  std::map<std::string, std::string> fields;
  // Set as soon as a file part named "file" arrives, even if its temporary file can't be created,
  // so that case isn't answered as a missing file.
  bool haveFile = false;
  std::string fileName;  // the browser's name for it
  TempFile temp;
};

// Reads the form as it arrives into form, the file into dir; answers 400 or
// 413 itself and returns false when the body is no readable form.
bool readForm(const Request& req, const ContentReader& reader, const std::filesystem::path& dir,
              Response& res, uploadForm& form) {
  if (!req.is_multipart_form_data()) {
    // Unread bytes of the body would be taken for the start of the next request on a kept-alive
    // connection.
    detail::drainBody(req, reader);
    errJSON(res, 400, "bad upload: request Content-Type isn't multipart/form-data");
    return false;
  }
  const std::string tooLargeText =
      "upload too large: more than " + std::to_string(kMaxUploadBytes) + " bytes";
  // A declared length over the limit is refused before any of the body is read, hence the closed
  // connection. The length covers the whole body with its part headers, so a file of exactly
  // kMaxUploadBytes is refused too. A number too big for strtoull comes back as its maximum and is
  // refused as well.
  if (req.has_header("Content-Length") &&
      std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
          kMaxUploadBytes) {
    res.set_header("Connection", "close");
    errJSON(res, 413, tooLargeText);
    return false;
  }
  enum class Part { Skip, Field, File };
  Part current = Part::Skip;
  std::string fieldName, fieldValue;
  // Counts the bytes of all fields together, so many small fields can't pass kMaxMemory either.
  size_t held = 0;
  bool tooLarge = false;
  size_t received = 0;
  bool uploadTooLarge = false;
  const auto deadline = std::chrono::steady_clock::now() + kBodyDeadline;

  // The reader announces the start of a part but not its end, so a field is complete when the next
  // part starts or the reader returns; both places call this. emplace keeps the first value of a
  // repeated name, and the clear gives the next field an empty buffer whether or not the text was
  // moved.
  const auto endField = [&] {
    if (current == Part::Field) form.fields.emplace(fieldName, std::move(fieldValue));
    fieldValue.clear();
  };
  const bool parsed = reader(
      [&](const httplib::MultipartFormData& part) {
        endField();
        // Skip stays in force for a second file, a file under another name and a file that
        // couldn't be created: their data is counted against the limit and dropped.
        current = Part::Skip;
        // Browsers send an empty file name for a file input left blank, so that part becomes a
        // plain field and haveFile stays false.
        if (part.filename.empty()) {
          current = Part::Field;
          fieldName = part.name;
        } else if (part.name == "file" && !form.haveFile) {
          form.haveFile = true;
          form.fileName = part.filename;
          try {
            form.temp.create(dir, uploadExtension(form.fileName));
            current = Part::File;
          } catch (const std::exception& e) {
            form.temp.fail(util::UserText(e));
          }
        }
        return true;
      },
      [&](const char* data, size_t n) {
        // A body without a length is counted as it comes, and stopped at the limit.
        received += n;
        if (received > kMaxUploadBytes) {
          uploadTooLarge = true;
          return false;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (current == Part::File) {
          form.temp.write(data, n);
        } else if (current == Part::Field) {
          held += n;
          // Reading goes on so that the connection stays usable, but the field is dropped. held is
          // not reset, so later fields with data are dropped too, and the form is refused at the
          // end.
          if (held > kMaxMemory) {
            tooLarge = true;
            current = Part::Skip;
            fieldValue.clear();
          } else {
            fieldValue.append(data, n);
          }
        }
        return true;
      });
  // The last part has no successor to end it. finish() comes before the checks so that a failed
  // close is already in error() when importPreview looks.
  endField();
  form.temp.finish();
  // Tested before parsed, because stopping the reader at the limit makes parsed false as well.
  if (uploadTooLarge) {
    res.set_header("Connection", "close");
    errJSON(res, 413, tooLargeText);
    return false;
  }
  if (!parsed) {
    // The rest of the body may still be in flight; make the client reconnect.
    res.set_header("Connection", "close");
    errJSON(res, 400, "bad upload: malformed multipart form");
    return false;
  }
  if (tooLarge) {
    errJSON(res, 400, "bad upload: multipart: message too large");
    return false;
  }
  return true;
}

// Per missing role, the header texts the automatic mapping looked for, so the
// page can say what it tried.
Json triedHeaders(const ingest::MappingChoice& choice, const std::string& preset,
                  const std::string& kind) {
  Json tried = Json::object();
  for (const auto& role : choice.Missing)
    tried[role] = textList(imp::TriedHeaders(role, preset, kind));
  return tried;
}

// Uploads are read into tables one at a time: each may briefly hold its file
// and its table at once, and the budget of previews kept counts on that.
std::mutex& readingUpload() {
  // One mutex for the whole process, built on the first call; the language makes that first call
  // safe between threads.
  static std::mutex mu;
  return mu;
}

Json previewAnswer(const ingest::Job& job, const ingest::MappingChoice& choice,
                   const std::string& kind, const std::string& source, const std::string& token) {
  const imp::Table& table = job.table();
  return sortedObject({
      {"amountUnit", job.unit(choice.Mapping, "").Word},
      {"delimiter", table.Delimiter ? imp::delimiterName(table.Delimiter) : ""},
      {"encoding", table.Encoding},
      {"headerRow", table.HeaderLine},
      {"headers", textList(table.Headers)},
      {"mapping", imp::toJson(choice.Mapping)},
      {"missing", textList(choice.Missing)},
      {"ok", choice.Missing.empty()},
      {"rows", int64_t(job.dataRows())},
      {"sample", rowsJson(table, 5)},
      {"sheet", table.Sheet},
      {"sheets", textList(table.Sheets)},
      {"source", source},
      {"token", token},
      {"tried", triedHeaders(choice, job.preset(), kind)},
  });
}

}  // namespace

std::string newToken() { return randomHex(16); }

std::string uploadExtension(const std::string& fileName) {
  std::string low = fileName;
  // tolower is undefined for negative values, which the bytes of non-ASCII names are where char is
  // signed.
  for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string x = ".xlsx";
  // The size test comes first because the subtraction would wrap for a name shorter than five
  // characters. "Book.XLSX" gives ".xlsx", "a.xls" gives ".csv". One of two fixed texts is
  // returned, so no part of the browser's name gets into the temporary path.
  return low.size() >= x.size() && low.compare(low.size() - x.size(), x.size(), x) == 0 ? ".xlsx"
                                                                                        : ".csv";
}

void Server::installPreview(httplib::Server& http) {
  const std::string path = "/api/import/preview";
  auto refuse = [this](const Request& req, Response& res) {
    if (hostAllowed(req, res) && originAllowed(req, res)) errJSON(res, 405, "POST only");
  };
  auto refuseWithBody = [refuse](const Request& req, Response& res, const ContentReader& reader) {
    refuse(req, res);
    detail::drainBody(req, reader);
  };
  http.Get(path, refuse);
  http.Options(path, refuse);
  http.Put(path, refuseWithBody);
  http.Patch(path, refuseWithBody);
  http.Delete(path, refuseWithBody);
  // Taking a ContentReader lets the body be streamed to disk instead of being collected in memory
  // before the handler runs.
  http.Post(path, [this](const Request& req, Response& res, const ContentReader& reader) {
    if (!hostAllowed(req, res) || !originAllowed(req, res)) {
      detail::drainBody(req, reader);
      return;
    }
    importPreview(req, res, reader);
  });
}

void Server::importPreview(const Request& req, Response& res, const ContentReader& reader) {
  // Declared first so that it is destroyed last, after the form and the job have released their
  // memory.
  const detail::TrimWhenDone trim;
  uploadForm form;
  if (!readForm(req, reader, uploads_.path(), res, form)) return;
  const auto value = [&](const std::string& key) {
    auto it = form.fields.find(key);
    // A form field wins over a query parameter of the same name, even when the field is empty.
    return it != form.fields.end() ? it->second : detail::param(req, key);
  };
  const std::string company = value("company");
  const std::string kind = value("kind");
  const std::string preset = value("preset");

  int64_t companyId = 0;
  if (!companyID(res, company, companyId)) return;
  if (!form.haveFile) {
    errJSON(res, 400, "file is required");
    return;
  }
  if (!form.temp.error().empty()) {
    errJSON(res, 500, form.temp.error());
    return;
  }

  const auto delimiter = imp::delimiterFromWord(value("delimiter"));
  const std::string headerRowText = value("headerRow");
  int headerRow = 0;  // 0: found from the headers
  // "0", "abc" and "1048577" all leave headerRow at 0 and are refused below because the text isn't
  // empty; an empty text also leaves 0 but passes.
  if (const auto n = util::parseInt64(headerRowText); n && *n >= 1 && *n <= 1048576)
    headerRow = int(*n);
  if (!delimiter || (!headerRowText.empty() && headerRow == 0)) {
    errJSON(res, 400, "bad upload: delimiter or header row not understood");
    return;
  }
  ingest::Source src;
  src.Path = form.temp.path();
  src.Kind = kind;
  src.Read = {*delimiter, value("sheet")};
  src.Preset = preset;
  if (headerRow > 0) src.HeaderRow = headerRow;
  src.Hold = ingest::Holding::Whole;  // parked for the confirmation
  std::optional<ingest::Job> job;
  try {
    const std::lock_guard reading(readingUpload());
    job.emplace(store_, companyId, src);
  } catch (const std::exception& e) {
    errJSON(res, 400, std::string("could not read file: ") + util::UserText(e));
    return;
  }

  const ingest::MappingChoice choice = job->chooseMapping({});
  const std::string source = choice.From == ingest::MappingFrom::MatchedProfile
                                 ? "Saved profile matched: " + choice.Profile
                                 : "Auto-mapped (preset: " + job->preset() + ")";
  // Shared with the parked entry, which keeps the table alive after this job and the temporary
  // file are gone.
  const std::shared_ptr<const imp::Table> table = job->wholeTable();

  const std::string token = newToken();
  // Built before mu_ is taken, so the lock covers only the bookkeeping of pending_.
  const Json answer = previewAnswer(*job, choice, kind, source, token);
  {
    const auto now = Clock();
    std::lock_guard lock(mu_);
    // Unconfirmed previews hold whole tables: old ones go, and the oldest
    // while there are too many or they hold too much with the new one.
    std::erase_if(pending_, [&](const auto& kv) { return now - kv.second.Made >= kPreviewLife; });
    size_t held = table->heldBytes();
    for (const auto& kv : pending_) held += kv.second.Table->heldBytes();
    // Sizes in MiB: a new table of 100 with 50 and 40 parked makes 190, over the 160 allowed;
    // dropping the older 50 leaves 140 and the loop ends. With 8 parked, one goes so that the new
    // one is the eighth. An empty pending_ also ends the loop, which lets an oversized table in
    // alone.
    while (!pending_.empty() && (pending_.size() >= kMaxPreviews || held > kMaxPreviewBytes)) {
      // Order comes from a counter raised under mu_, so it tells apart previews made at the same
      // clock time.
      const auto oldest = std::min_element(
          pending_.begin(), pending_.end(),
          [](const auto& a, const auto& b) { return a.second.Order < b.second.Order; });
      held -= oldest->second.Table->heldBytes();
      pending_.erase(oldest);
    }
    pending_[token] = PendingImport{company,        kind,   form.fileName, table,
                                    choice.Mapping, source, now,           previewsMade_++};
  }
  writeJSON(res, 200, answer);
}

void Server::importConfirm(Response& res, const std::string& body) {
  const detail::TrimWhenDone trim;
  const auto j = detail::decodeBody(body);
  bool bad = !j;
  const std::string token = detail::stringField(j, "token", &bad);
  const std::string saveProfile = detail::stringField(j, "saveProfile", &bad);
  const std::string amountUnit = detail::stringField(j, "amountUnit", &bad);
  const auto dateOrder = imp::dateOrderFromWord(detail::stringField(j, "dateOrder", &bad));
  if (!dateOrder) bad = true;
  // A mapping left out of the body maps every role to column 0.
  imp::Mapping mapping = imp::mappingFromJson(Json::object());
  if (j && j->is_object()) {
    auto it = j->find("mapping");
    // An explicit null counts as a mapping left out.
    if (it != j->end() && !it->is_null()) {
      try {
        mapping = imp::mappingFromJson(*it);
      } catch (const std::exception&) {
        bad = true;
      }
    }
  }
  // Decided before pending_ is touched, so a malformed body leaves the preview parked and the same
  // token can be sent again.
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }

  std::optional<PendingImport> p;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(token);
    if (it != pending_.end()) {
      // Taking the entry out under the lock makes a token good for one confirmation: of two sent
      // at once, the second finds nothing. A refusal after this point needs a new upload.
      p = std::move(it->second);
      pending_.erase(it);
    }
  }
  // Old entries are otherwise cleared only when another preview is parked, so the age is tested
  // here too. Exactly kPreviewLife counts as expired in both places.
  if (p && Clock() - p->Made >= kPreviewLife) p.reset();
  if (!p) {
    errJSON(res, 400, "preview expired; upload again");
    return;
  }
  if (!mapping.CompleteFor(p->Kind)) {
    errJSON(res, 400, "mapping is incomplete for kind " + p->Kind + ": check the required columns");
    return;
  }
  int64_t companyId = 0;
  // The company is the one named at the preview, looked up again now; the confirmation's body has
  // no say in it.
  if (!companyID(res, p->Company, companyId)) return;

  ingest::Job job(store_, companyId, p->Kind, std::move(p->Table));
  // The wizard shows the rejects of a file whose every row was rejected, as an
  // import of nothing.
  const ingest::Outcome done = job.run({mapping, amountUnit.empty() ? "dollars" : amountUnit,
                                        job.dates(mapping.Date, *dateOrder), p->File, saveProfile,
                                        ingest::AllRejected::StoreEmptyBatch});
  // Comes after the run, so an import that throws leaves no profile behind.
  if (!saveProfile.empty()) job.saveProfile(saveProfile, mapping);
  const imp::Result& result = done.Result;
  Json rejected = Json::array();
  for (const auto& r : result.Rejects) rejected.push_back(imp::toJson(r));
  std::vector<std::pair<std::string, Json>> answer = {
      {"ambiguousDates", result.AmbiguousDates},
      {"new", done.Counts.New},
      {"profileSaved", saveProfile},
      {"rejected", std::move(rejected)},
      {"replaced", done.Counts.Replaced},
      {"skippedEmpty", result.SkippedEmptyRows},
      {"stored", done.stored()},
  };
  // This and the keys below are added only when they have something to say; sortedObject puts them
  // in place whatever the order here.
  if (result.SkippedTotalRows) answer.emplace_back("skippedTotals", result.SkippedTotalRows);
  // Rejects past those kept with their reasons are counted only.
  if (result.MoreRejects) answer.emplace_back("rejectedMore", result.MoreRejects);
  // Said only of files with slash dates, or when an order was asked for.
  if (!result.Dates.Reason.empty()) {
    answer.emplace_back("dateOrder",
                        result.Dates.Order == imp::DateOrder::DayFirst ? "dmy" : "mdy");
    answer.emplace_back("dateOrderReason", result.Dates.Reason);
  }
  writeJSON(res, 200, sortedObject(std::move(answer)));
}

void Server::importsList(const Request& req, Response& res) {
  int64_t company = 0;
  if (!readCompanyID(res, detail::param(req, "company"), company)) return;
  Json list = Json::array();
  const auto batches = store_.Imports().ImportBatches(company);
  // Walks the store's list backwards, so its last batch comes first in the answer.
  for (auto b = batches.rbegin(); b != batches.rend(); ++b) {
    list.push_back(sortedObject({{"file", b->Filename},
                                 {"id", b->ID},
                                 {"importedAt", b->ImportedAt},
                                 {"kind", b->Kind},
                                 {"profile", b->ProfileName},
                                 {"rejected", b->RowsRejected},
                                 {"stored", b->RowsOK},
                                 {"undoneAt", b->UndoneAt}}));
  }
  writeJSON(res, 200, sortedObject({{"imports", std::move(list)}}));
}

void Server::importUndo(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  bool bad = !j;
  const std::string company = detail::stringField(j, "company", &bad);
  // The order of the tests matters: j is const, so [] can't add a missing member and contains()
  // must come first. An id sent as "3" or 3.0 is refused.
  const bool haveID = j && j->is_object() && j->contains("id") && (*j)["id"].is_number_integer();
  if (bad || !haveID) {
    errJSON(res, 400, "bad body");
    return;
  }
  int64_t cid = 0;
  if (!readCompanyID(res, company, cid)) return;
  const auto undone = store_.Imports().UndoImport((*j)["id"].get<int64_t>(), cid);
  if (!undone) {
    errJSON(res, 404, "import not found");
    return;
  }
  if (undone->Before) {
    errJSON(res, 409, "import already undone at " + undone->At);
    return;
  }
  // Reached only when this request did the undoing; the 404 and 409 answers return before it.
  forgetReconciliation();
  writeJSON(res, 200,
            sortedObject({{"file", undone->File},
                          {"id", undone->ID},
                          {"kind", undone->Kind},
                          {"removed", undone->Removed},
                          {"replacedKept", undone->KeptReplaced},
                          {"restored", undone->Restored},
                          {"undoneAt", undone->At}}));
}

}  // namespace qv::web
