/*
 * Turns the text of manifest.json and findings.json into checked structures, and renders JSON
 * values for problem lines. Both readers first run parse, which bounds depth and size while the
 * text is still being read, then test the fields the check relies on and throw util::Error at the
 * first that does not fit. Within a finding nothing but groupKey is tested, so firstRule has to
 * test each step of its own way down.
 */
#include "pack/shape.h"

#include "pack/pack.h"

namespace qv::pack {

using util::Json;

namespace {

// A value shown in a problem line stops here: enough to tell values apart,
// never a flood from a hostile pack.
constexpr size_t kMaxShownBytes = 200;

// The JSON of file, refused past kMaxJsonDepth levels or kMaxJsonValues values
// before it can take much memory.
Json parse(std::string_view text, const std::string& file) {
  size_t values = 0;
  // Counts parser events rather than values alone: {"a":1} costs four, for the object's start, the
  // key, the 1 and the object's end.
  const Json::parser_callback_t bound = [&](int depth, Json::parse_event_t, Json&) {
    if (depth > int(kMaxJsonDepth))
      throw util::Error(file + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (++values > kMaxJsonValues)
      throw util::Error(file + " holds more than " + std::to_string(kMaxJsonValues) + " values");
    // Returning false would drop the value and parse on, which is why the limits throw instead.
    // Their util::Error passes the catch below, which takes parse errors alone.
    return true;
  };
  try {
    return Json::parse(text, bound);
  } catch (const Json::parse_error& e) {
    throw util::Error(file + " is no JSON text (fault at byte " + std::to_string(e.byte) + ")");
  }
}

// Field key of the object o (named where) must be present and of its type.
const Json& field(const Json& o, const char* key, const std::string& where,
                  const std::string& file) {
  // Tests presence alone; the callers check the type. The reference points into o, so o must
  // outlive it.
  auto it = o.find(key);
  if (it == o.end()) throw util::Error(file + ": " + where + key + " is missing");
  return *it;
}

[[noreturn]] void wrong(const std::string& file, const std::string& name, const char* what) {
  throw util::Error(file + ": " + name + " is not " + what);
}

uint64_t count(const Json& j, const std::string& file, const std::string& name) {
  // Holds for integers written without a sign, so -1 and 1.0 are both refused.
  if (!j.is_number_unsigned()) wrong(file, name, "a whole number");
  return j.get<uint64_t>();
}

}  // namespace

Manifest ReadManifest(std::string_view text) {
  const std::string file = std::string("not a pack: ") + kManifest;
  const Json m = parse(text, file);
  if (!m.is_object()) wrong(file, "its content", "an object");
  Manifest out;
  const Json& files = field(m, "files", "", file);
  if (!files.is_array()) wrong(file, "files", "a list");
  out.Files.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string at = "files[" + std::to_string(i) + "]";
    const Json& f = files[i];
    if (!f.is_object()) wrong(file, at, "an object");
    const Json& name = field(f, "name", at + ".", file);
    const Json& sha = field(f, "sha256", at + ".", file);
    if (!name.is_string()) wrong(file, at + ".name", "a text");
    if (!sha.is_string()) wrong(file, at + ".sha256", "a text");
    out.Files.push_back({name.get<std::string>(), sha.get<std::string>()});
  }
  const Json& records = field(m, "records", "", file);
  if (!records.is_object()) wrong(file, "records", "an object");
  for (const auto& [kind, n] : records.items())
    out.Records[kind] = count(n, file, "records." + kind);
  out.Decisions = count(field(m, "decisions", "", file), file, "decisions");
  // The rules may be absent. Rules then stays an empty object, and Checker::rules shows null as
  // the pack's side.
  if (auto it = m.find("rules"); it != m.end()) {
    if (!it->is_object()) wrong(file, "rules", "an object");
    out.Rules = *it;
  }
  return out;
}

StoredFindings ReadFindings(std::string_view text) {
  const std::string file = kFindings;
  Json j = parse(text, file);
  if (!j.is_object()) wrong(file, "its content", "an object");
  StoredFindings out;
  // On a missing key, [] inserts a null, which the test below then refuses as no object.
  out.Run = std::move(j["run"]);
  if (!out.Run.is_object()) wrong(file, "run", "an object");
  out.Findings = std::move(j["findings"]);
  if (!out.Findings.is_array()) wrong(file, "findings", "a list");
  for (size_t i = 0; i < out.Findings.size(); ++i) {
    const std::string at = "findings[" + std::to_string(i) + "]";
    const Json& f = out.Findings[i];
    if (!f.is_object()) wrong(file, at, "an object");
    // Checker::reproduce reads groupKey through at and get_ref without a test of its own, relying
    // on this one.
    if (!field(f, "groupKey", at + ".", file).is_string()) wrong(file, at + ".groupKey", "a text");
  }
  return out;
}

std::string firstRule(const Json& f) {
  auto pairs = f.find("pairs");
  if (pairs == f.end() || !pairs->is_array() || pairs->empty() || !(*pairs)[0].is_object())
    return "";
  auto rules = (*pairs)[0].find("rules");
  if (rules == (*pairs)[0].end() || !rules->is_array() || rules->empty() ||
      !(*rules)[0].is_string())
    return "";
  return (*rules)[0].get<std::string>();
}

std::string shown(const Json& j) {
  std::string s = util::toJSON(j);
  if (s.size() <= kMaxShownBytes) return s;
  size_t cut = kMaxShownBytes;
  // s[cut] is the first byte dropped. With a two-byte character at 199 and 200, s[200] is a
  // continuation byte, so cut falls to 199 and the whole character goes.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
    --cut;  // not inside a character
  s.resize(cut);
  return s + "...";
}

}  // namespace qv::pack
