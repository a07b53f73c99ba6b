/*
 * Turns findings, truth and receipts into JSON, reads findings and truth back, and lays out record
 * text so that one pointer and four lengths place it. The readers first insist on an object, then
 * fill plain members through a shared helper and walk nested arrays by hand, throwing util::Error
 * on a misfit. KeepRecordText packs separate fields into a block the corpus owns, then has
 * RecordTextAt build the record over it.
 */
#include "model/model.h"

#include <cstdint>
#include <cstring>

#include "util/json.h"

namespace qv::model {

using util::Json;

Json toJson(const FindingPair& p) {
  Json j = Json::object();
  j["a"] = p.A;
  j["b"] = p.B;
  j["score"] = p.Score;
  j["rules"] = p.Rules;
  return j;
}

Json toJson(const Findings& f) {
  Json j = Json::object();
  j["kind"] = f.Kind;
  j["groups"] = Json::array();
  for (const auto& g : f.Groups) j["groups"].push_back(g);
  j["pairs"] = Json::array();
  for (const auto& p : f.Pairs) j["pairs"].push_back(toJson(p));
  // A zero count is left out; findingsFromJson then keeps the field's default of 0, so the round
  // trip still compares equal.
  if (f.OrphanPayments != 0) j["orphan_payments"] = f.OrphanPayments;
  return j;
}

Json toJson(const TruthGroup& g) {
  Json j = Json::object();
  j["class"] = g.Class;
  if (!g.Invoices.empty()) j["invoices"] = g.Invoices;
  if (!g.Payments.empty()) j["payments"] = g.Payments;
  if (!g.Vendors.empty()) j["vendors"] = g.Vendors;
  return j;
}

Json toJson(const Truth& t) {
  Json j = Json::object();
  // No groups and an empty list stay distinct: nullopt is written as null, an empty vector as [].
  if (!t.Groups) {
    j["groups"] = nullptr;
  } else {
    j["groups"] = Json::array();
    for (const auto& g : *t.Groups) j["groups"].push_back(toJson(g));
  }
  return j;
}

Json toJson(const Receipt& r) {
  Json j = Json::object();
  j["ID"] = r.ID;
  j["Customer"] = r.Customer;
  j["Date"] = r.Date;
  j["AmountCents"] = r.AmountCents;
  j["Reference"] = r.Reference;
  return j;
}

namespace {

// Reads like Go's encoding/json into a struct: absent or null members leave
// the zero value; a member of the wrong type is an error.
template <class T>
void member(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    out = it->get<T>();
  } catch (const std::exception&) {
    throw util::Error(std::string("json: cannot unmarshal ") + it->type_name() + " into field " +
                      key);
  }
}

void requireObject(const Json& j, const char* what) {
  if (!j.is_object())
    throw util::Error(std::string("json: cannot unmarshal ") + j.type_name() + " into " + what);
}

}  // namespace

FindingPair pairFromJson(const Json& j) {
  requireObject(j, "FindingPair");
  FindingPair p;
  member(j, "a", p.A);
  member(j, "b", p.B);
  member(j, "score", p.Score);
  member(j, "rules", p.Rules);
  return p;
}

Findings findingsFromJson(const Json& j) {
  requireObject(j, "Findings");
  Findings f;
  member(j, "kind", f.Kind);
  member(j, "groups", f.Groups);
  if (auto it = j.find("pairs"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw util::Error("json: cannot unmarshal into field pairs");
    for (const auto& e : *it) f.Pairs.push_back(pairFromJson(e));
  }
  member(j, "orphan_payments", f.OrphanPayments);
  return f;
}

Truth truthFromJson(const Json& j) {
  requireObject(j, "Truth");
  Truth t;
  auto it = j.find("groups");
  if (it == j.end() || it->is_null()) return t;
  if (!it->is_array())
    throw util::Error(std::string("json: cannot unmarshal ") + it->type_name() +
                      " into field groups");
  // Made before the loop so that an empty array reads as an empty list, not as nullopt.
  t.Groups.emplace();
  for (const auto& e : *it) {
    requireObject(e, "TruthGroup");
    TruthGroup g;
    member(e, "class", g.Class);
    member(e, "invoices", g.Invoices);
    member(e, "payments", g.Payments);
    member(e, "vendors", g.Vendors);
    t.Groups->push_back(std::move(g));
  }
  return t;
}

RecordText RecordTextAt(const std::array<std::string_view, 4>& fields, int64_t amountCents) {
  // Only the first field's address is kept; the others are found by adding lengths and separators,
  // so the caller must pass adjacent texts. With lengths 2 and 4, the invoice number starts at
  // byte 2 + 4 + 2 = 8.
  RecordText r{fields[0].data(), {}, amountCents};
  for (size_t k = 0; k < 4; ++k) {
    // Lengths are stored in 32 bits; without this check the cast below would silently shorten
    // them.
    if (fields[k].size() > UINT32_MAX) throw util::Error("field of 4 GiB or more");
    r.Len[k] = uint32_t(fields[k].size());
  }
  return r;
}

RecordText KeepRecordText(CorpusText& corpus, const std::array<std::string_view, 4>& fields,
                          int64_t amountCents) {
  // One extra byte per field for the comma after it, the last included: lengths 2, 4, 1 and 10
  // need 17 + 4 = 21 bytes.
  size_t size = 4;
  for (std::string_view f : fields) size += f.size();
  corpus.Text.emplace_back(new char[size]);
  char* at = corpus.Text.back().get();
  std::array<std::string_view, 4> kept;
  for (size_t k = 0; k < 4; ++k) {
    std::memcpy(at, fields[k].data(), fields[k].size());
    // The view is of the copy, so the record does not depend on the caller's text. It stays valid
    // while the corpus keeps the block: growing corpus.Text moves the pointers, not the
    // characters.
    kept[k] = {at, fields[k].size()};
    at[fields[k].size()] = ',';
    at += fields[k].size() + 1;
  }
  return RecordTextAt(kept, amountCents);
}

}  // namespace qv::model
