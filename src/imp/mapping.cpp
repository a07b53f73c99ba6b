// Column mappings: record kinds, header synonyms and presets, the --map text
// and the JSON form.
#include <algorithm>
#include <array>
#include <climits>
#include <map>

#include "imp/imp.h"
#include "imp/kinds.h"

#include "util/json.h"
#include "util/text.h"

namespace qv::imp {

namespace {

// Indexed by Role, like the synonym lists below.
constexpr std::array<const char*, kRoleCount> kRoleWords = {
    "id",           "vendor",  "invoice_no", "date",    "amount", "method",
    "bank_account", "routing", "tax_id",     "address", "email"};

using Lists = std::array<std::vector<std::string>, kRoleCount>;

// Entries must already be in the form normHeader produces, lower-case letters and digits only,
// because pick compares them byte for byte; an entry with a space or a capital could never match.
// Order within a list is priority: with both Total and Amount in a file, "amount" is listed first
// and takes the role.
const Lists& genericSynonyms() {
  // Built on the first call and kept for the life of the process, so callers may hold references
  // into it.
  static const Lists lists = {{
      {"id", "txnid", "transactionid", "entryid", "paymentid", "invoiceid", "billid", "receiptid",
       "lineid", "documentid"},
      {"vendor", "payee", "supplier", "contact", "contactname", "name", "beneficiary", "vendorname",
       "suppliername", "customer", "customername", "description", "memo", "details", "narrative"},
      {"invoiceno", "invoicenumber", "invoice", "billno", "billnumber", "reference", "ref", "refno",
       "number", "docno", "documentnumber", "invoicenum"},
      {"date", "transactiondate", "paymentdate", "billdate", "txndate", "issuedate", "invoicedate"},
      {"amount", "total", "value", "sum", "paid", "paymentamount", "gross", "amountpaid",
       "totalamount", "amountcents"},
      {"method", "paymentmethod", "paidvia", "type"},
      {"bankaccount", "iban", "bankaccountnumber", "accountnumber", "accountno", "bankacct",
       "bankaccountno", "acctno", "ibannumber"},
      {"routing", "routingnumber", "routingcode", "sortcode", "bsb", "bankcode", "aba",
       "transitnumber", "bic", "swift", "swiftcode"},
      {"taxid", "taxnumber", "taxno", "vatnumber", "vatno", "vatid", "vat", "ein", "tin", "abn",
       "gstnumber", "vatregistrationnumber", "taxidentificationnumber"},
      {"address", "streetaddress", "address1", "addressline1", "postaladdress", "billingaddress"},
      {"email", "emailaddress", "remittanceemail", "mail"},
  }};
  return lists;
}

// Lists a kind tries before the preset and the generic ones: a vendor master
// calls its id and its date differently from a ledger.
const Lists* kindSynonyms(const std::string& kind) {
  // The empty third list is a placeholder that keeps the changed-at words at the index of the date
  // role. Roles after it get empty lists, which AutoMap passes over.
  static const Lists vendors = {{
      {"vendorid", "supplierid", "vendorno", "vendornumber", "supplierno", "suppliernumber",
       "vendorcode", "suppliercode", "id"},
      {"vendorname", "suppliername", "name", "legalname", "companyname", "vendor", "supplier",
       "payee"},
      {},
      {"changedat", "bankchangedat", "bankdetailschanged", "bankdetailschangedat", "bankchanged",
       "lastchanged", "changed", "changedate", "modifiedat", "lastmodified", "updatedat"},
  }};
  return kind == kVendors.Name ? &vendors : nullptr;
}

// Lists tried before the generic ones; an empty list means "none for this role".
const std::map<std::string, Lists>& presets() {
  // Keys are matched exactly, so "QuickBooks" selects no preset. Both presets stop at the method
  // role; the later roles get empty lists and go straight to the generic words.
  static const std::map<std::string, Lists> p = {
      {"quickbooks",
       {{{},
         {"payee", "vendor"},
         {"billno", "refno", "reference", "invoicenumber"},
         {"transactiondate", "date"},
         {"amount"},
         {}}}},
      {"xero",
       {{{},
         {"contactname", "contact"},
         {"invoicenumber", "invoiceno"},
         {"date", "invoicedate"},
         {"total", "amount"},
         {}}}},
  };
  return p;
}

// First listed header present among the normalised headers, at its leftmost column.
int pick(const std::vector<std::string>& list, const std::vector<std::string>& norm) {
  // The synonyms form the outer loop so that list order outranks column order. For {"amount",
  // "total"} against the headers total, amount the result is 1, not 0; swapping the loops would
  // reverse that.
  for (const auto& want : list) {
    for (size_t c = 0; c < norm.size(); ++c) {
      if (norm[c] == want) return int(c);
    }
  }
  return -1;
}

// Turns a zero-based column into the number users count from one. Widening before the addition
// matters because ParseMappingSpec can store INT_MAX, and adding one to that as an int would
// overflow.
std::string colText(int c) { return c < 0 ? "-" : std::to_string(int64_t(c) + 1); }

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The loop stops at the end of the shorter text, so the final test has to confirm that both ended
// there; otherwise "amounts" would equal "amount".
bool equalFoldASCII(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

// The role indexes the table directly, so it must be below kRoleCount. The view points at a string
// literal and never dangles.
std::string_view RoleWord(Role r) { return kRoleWords[size_t(r)]; }

const std::vector<std::string>& Kinds() {
  // Filled once, in the order ForEachKind visits the kinds; a test pins that order.
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> names;
    ForEachKind([&](const auto& k) { names.emplace_back(k.Name); });
    return names;
  }();
  return kinds;
}

// The six base roles are always printed, with "-" when unmapped, in an order of their own that
// starts with vendor. Roles from kBaseRoleCount on appear only when mapped, so text for kinds
// without them does not grow.
std::string Mapping::String() const {
  std::string s = "vendor=col" + colText(Vendor) + " invoice_no=col" + colText(InvoiceNo) +
                  " date=col" + colText(Date) + " amount=col" + colText(Amount) + " id=col" +
                  colText(ID) + " method=col" + colText(Method);
  for (size_t r = kBaseRoleCount; r < kRoleCount; ++r) {
    if (Column(Role(r)) >= 0)
      s += std::string(" ") + kRoleWords[r] + "=col" + colText(Column(Role(r)));
  }
  return s;
}

bool Mapping::Complete() const { return Vendor >= 0 && InvoiceNo >= 0 && Date >= 0 && Amount >= 0; }

// Uses the kind's own required roles; a kind that ForEachKind does not know falls back to the four
// roles of Complete. A mapping without invoice_no is thus complete for "bank" but not for
// "invoices" or an unknown kind.
bool Mapping::CompleteFor(const std::string& kind) const {
  bool known = false, complete = true;
  ForEachKind([&](const auto& k) {
    // Leaves only this lambda call; the visit goes on with the next kind.
    if (k.Name != kind) return;
    known = true;
    for (size_t r = 0; r < kRoleCount; ++r) {
      if (k.Required.Has(Role(r)) && Column(Role(r)) == -1) complete = false;
    }
  });
  return known ? complete : Complete();
}

util::Json toJson(const Mapping& m) {
  util::Json j = util::Json::object();
  for (size_t r = 0; r < kRoleCount; ++r) {
    // Base roles are written even at -1, because mappingFromJson reads an absent one as column 0
    // and an unmapped role would come back as the first column. Columns stay zero-based here,
    // unlike in String.
    if (r < kBaseRoleCount || m.Column(Role(r)) >= 0) j[kRoleWords[r]] = m.Column(Role(r));
  }
  return j;
}

// With err null the first bad value throws. With err set, reading goes on, the bad role becomes 0
// and only the first message is kept, so err should come in empty. Unknown keys and null values
// are passed over.
Mapping mappingFromJson(const util::Json& j, std::string* err) {
  // Only the six base columns start at 0; the others keep their defaults, which lets toJson leave
  // them out when unmapped.
  Mapping m{0, 0, 0, 0, 0, 0};
  const auto fail = [&](const std::string& msg) {
    if (!err) throw util::Error(msg, util::ErrorKind::Input);
    if (err->empty()) *err = msg;
  };
  if (j.is_null()) return m;
  if (!j.is_object()) {
    fail("mapping: want a JSON object, got " + std::string(j.type_name()));
    return m;
  }
  for (const auto& [key, val] : j.items()) {
    int role = -1;
    for (size_t r = 0; r < kRoleCount && role < 0; ++r) {
      if (key == kRoleWords[r]) role = int(r);
    }
    // Runs only if no exact match was found. When two spellings of one role are present, such as
    // "amount" and "Amount", the one iterated later overwrites the other.
    for (size_t r = 0; r < kRoleCount && role < 0; ++r) {
      if (equalFoldASCII(key, kRoleWords[r])) role = int(r);
    }
    if (role < 0 || val.is_null()) continue;
    // Unsigned values are compared as uint64_t, since a huge one read as int64_t could turn
    // negative and pass. Negative integers within int are accepted, which keeps -1 intact; 1.5,
    // true and "2" fail the integer test.
    const bool fits =
        val.is_number_integer() &&
        (val.is_number_unsigned() ? val.get<uint64_t>() <= uint64_t(INT_MAX)
                                  : val.get<int64_t>() >= INT_MIN && val.get<int64_t>() <= INT_MAX);
    if (!fits) {
      m.Column(Role(role)) = 0;
      fail("mapping: " + std::string(kRoleWords[role]) + " is not a column index");
      continue;
    }
    const int64_t v = val.get<int64_t>();
    m.Column(Role(role)) = int(v);
  }
  return m;
}

util::Json toJson(const Reject& r) {
  util::Json j = util::Json::object();
  j["Row"] = r.Row;
  j["Field"] = r.Field;
  j["Value"] = r.Value;
  j["Reason"] = r.Reason;
  return j;
}

// Reduces a header to the form the synonym lists use: "Invoice No." becomes "invoiceno". Accented
// letters are dropped, not replaced, and a header made only of symbols becomes empty and matches
// no synonym.
std::string normHeader(const std::string& h) {
  std::string out;
  out.reserve(h.size());
  for (size_t i = 0; i < h.size();) {
    const unsigned char c = static_cast<unsigned char>(h[i]);
    if (c < 0x80) {
      const char l = lowerASCII(char(c));
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
      ++i;
      continue;
    }
    // Only two non-ASCII letters lower-case into a to z.
    const util::Rune r = util::decodeRune(h, i);
    if (r.r == 0x130)
      out += 'i';
    else if (r.r == 0x212A)
      out += 'k';
    // Also steps over invalid bytes; the loop ends only if each decode advances by at least one
    // byte.
    i += r.size;
  }
  return out;
}

// Resolves each role on its own: the kind's list, then the preset's, then the generic one, and the
// first hit wins. Columns are not reserved, so two roles could share one. The second result names
// the required roles left unmapped: the kind's own set for vendors, the fixed four otherwise.
std::pair<Mapping, std::vector<std::string>> AutoMap(const std::vector<std::string>& headers,
                                                     const std::string& preset,
                                                     const std::string& kind) {
  std::vector<std::string> norm;
  norm.reserve(headers.size());
  for (const auto& h : headers) norm.push_back(normHeader(h));
  const auto& pre = presets();
  auto p = pre.find(preset);
  const Lists* own = kindSynonyms(kind);
  Mapping m;
  for (size_t role = 0; role < kRoleCount; ++role) {
    // Roles beyond the base six are looked up only for kinds that use them, so an IBAN column in a
    // payments file stays unmapped.
    if (role >= kBaseRoleCount && !KindUses(kind, Role(role))) continue;
    int col = -1;
    if (own && !(*own)[role].empty()) col = pick((*own)[role], norm);
    if (col < 0 && p != pre.end() && !p->second[role].empty()) col = pick(p->second[role], norm);
    // Reached also when the preset has words for the role but none is present: under "xero" a
    // Supplier header still maps the vendor.
    if (col < 0) col = pick(genericSynonyms()[role], norm);
    m.Column(Role(role)) = col;
  }
  std::vector<std::string> missing;
  if (kind == kVendors.Name) {
    for (size_t role = 0; role < kRoleCount; ++role) {
      if (kVendors.Required.Has(Role(role)) && m.Column(Role(role)) == -1)
        missing.emplace_back(RoleWord(Role(role)));
    }
    return {m, missing};
  }
  for (Role role : {Role::Vendor, Role::InvoiceNo, Role::Date, Role::Amount}) {
    if (m.Column(role) == -1) missing.emplace_back(RoleWord(role));
  }
  return {m, missing};
}

// Lists the normalised words in the order AutoMap tries them, each once at its first place. An
// unknown role word gives an empty result.
std::vector<std::string> TriedHeaders(std::string_view role, const std::string& preset,
                                      const std::string& kind) {
  std::vector<std::string> out;
  for (size_t r = 0; r < kRoleCount; ++r) {
    if (RoleWord(Role(r)) != role) continue;
    const auto add = [&](const std::vector<std::string>& list) {
      for (const auto& h : list)
        if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
    };
    if (const Lists* own = kindSynonyms(kind)) add((*own)[r]);
    if (auto p = presets().find(preset); p != presets().end()) add(p->second[r]);
    add(genericSynonyms()[r]);
  }
  return out;
}

// Reads comma-separated role=column parts, counted from one: "vendor=2, amount = 4" stores Vendor
// 1 and Amount 3. Role words are case-sensitive, a repeated role keeps its last column, and
// unnamed roles stay unmapped.
Mapping ParseMappingSpec(const std::string& spec) {
  Mapping m;
  size_t start = 0;
  while (true) {
    const size_t comma = spec.find(',', start);
    const std::string part =
        spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string trimmed = util::trimSpace(part);
    const size_t eq = trimmed.find('=');
    // An empty spec and a trailing comma both yield an empty part, which is refused here.
    if (eq == std::string::npos)
      throw util::Error("bad mapping part " + util::quote(part), util::ErrorKind::Input);
    const std::string word = trimmed.substr(0, eq);
    // The number is checked before the role word, so "payee=x" is reported as a bad column and not
    // as an unknown role.
    const auto n = util::parseInt64(util::trimSpace(std::string_view(trimmed).substr(eq + 1)));
    // Columns are stored as int; larger numbers could never name a real column.
    if (!n || *n < 1 || *n - 1 > INT_MAX)
      throw util::Error("bad column number in " + util::quote(part), util::ErrorKind::Input);
    const std::string role = util::trimSpace(word);
    int found = -1;
    for (size_t r = 0; r < kRoleCount; ++r) {
      if (role == kRoleWords[r]) found = int(r);
    }
    if (found < 0) throw util::Error("unknown role " + util::quote(word), util::ErrorKind::Input);
    m.Column(Role(found)) = int(*n - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return m;
}

// A saved mapping replaces automatic mapping as a whole: headers, preset and kind are then not
// consulted, and Missing stays empty even if the saved mapping lacks a role. Profile is set only
// in that case.
MappingChoice ChooseMapping(const std::vector<std::string>& headers, const std::string& preset,
                            const std::function<std::optional<SavedMapping>()>& lookUp,
                            const std::string& kind) {
  std::optional<SavedMapping> saved;
  try {
    saved = lookUp();
  } catch (const std::exception&) {
    saved.reset();  // an unreadable store must not stop an import it is not needed for
  }
  MappingChoice c;
  if (saved) {
    c.Mapping = saved->Mapping;
    c.Profile = saved->Name;
  } else {
    std::tie(c.Mapping, c.Missing) = AutoMap(headers, preset, kind);
  }
  return c;
}

}  // namespace qv::imp
