// Record kinds: one descriptor per kind names its table, its fields and the
// role whose column fills each field. Conversion, storage and loading all walk
// these descriptors, so a new kind is one more descriptor (and its record type
// and Result list) plus the header synonyms of any new role.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "imp/imp.h"
#include "model/model.h"

namespace qv::imp {

// Roles as a set of bits.
struct RoleSet {
  unsigned Bits = 0;
  constexpr RoleSet(std::initializer_list<Role> roles) {
    for (Role r : roles) Bits |= 1u << unsigned(r);
  }
  constexpr bool Has(Role r) const { return (Bits >> unsigned(r)) & 1u; }
};

// One stored field of a record R: its column and the role that fills it. The
// amount fills cents; every other role fills text.
template <class R>
struct Field {
  const char* Column;
  Role From;
  std::string R::*Text = nullptr;
  int64_t R::*Cents = nullptr;
};

template <class R>
constexpr Field<R> TextField(const char* column, Role from, std::string R::*m) {
  return {column, from, m, nullptr};
}
template <class R>
constexpr Field<R> CentsField(const char* column, int64_t R::*m) {
  return {column, Role::Amount, nullptr, m};
}

// The order loads return: by id (what the audit engine expects) or by date, then id.
enum class LoadOrder { ByID, ByDate };

template <class R, size_t N>
struct RecordKind {
  using Record = R;
  std::string_view Name;   // as users write it: "bank"
  std::string_view Table;  // where its records are stored: "bank_lines"
  LoadOrder Order;
  // Roles a row must fill; a row missing one is rejected. A text column a row
  // may leave empty is stored as ''.
  RoleSet Required;
  std::vector<R> Result::*Rows;
  std::array<Field<R>, N> Fields;  // the id first, then the table's columns in order
};

template <class R, class... F>
constexpr RecordKind<R, 1 + sizeof...(F)> MakeKind(std::string_view name, std::string_view table,
                                                   LoadOrder order, RoleSet required,
                                                   std::vector<R> Result::*rows, F... fields) {
  return {name, table, order, required, rows, {TextField("id", Role::ID, &R::ID), fields...}};
}

// Bills: a party, an invoice number, a date and an amount, all required, then
// any further fields.
template <class R, class... F>
constexpr auto billKind(std::string_view name, LoadOrder order, std::vector<R> Result::*rows,
                        const char* party, std::string R::*partyField, F... more) {
  return MakeKind(name, name, order, {Role::Vendor, Role::InvoiceNo, Role::Date, Role::Amount},
                  rows, TextField(party, Role::Vendor, partyField),
                  TextField("invoice_no", Role::InvoiceNo, &R::InvoiceNo),
                  TextField("date", Role::Date, &R::Date),
                  CentsField("amount_cents", &R::AmountCents), more...);
}

inline constexpr auto kInvoices =
    billKind("invoices", LoadOrder::ByID, &Result::Invoices, "vendor", &model::Invoice::Vendor);
inline constexpr auto kPayments =
    billKind("payments", LoadOrder::ByID, &Result::Payments, "vendor", &model::Payment::Vendor,
             TextField("method", Role::Method, &model::Payment::Method));

// Bank and ledger lines: the party column holds the description.
template <class R>
constexpr auto lineKind(std::string_view name, std::string_view table,
                        std::vector<R> Result::*rows) {
  return MakeKind(name, table, LoadOrder::ByDate, {Role::Date, Role::Amount}, rows,
                  TextField("date", Role::Date, &R::Date),
                  CentsField("amount_cents", &R::AmountCents),
                  TextField("reference", Role::InvoiceNo, &R::Reference),
                  TextField("description", Role::Vendor, &R::Description));
}
inline constexpr auto kBankLines = lineKind("bank", "bank_lines", &Result::BankLines);
inline constexpr auto kGLLines = lineKind("gl", "gl_lines", &Result::GLLines);

inline constexpr auto kReceipts =
    MakeKind("receipts", "receipts", LoadOrder::ByDate, {Role::Vendor, Role::Date, Role::Amount},
             &Result::Receipts, TextField("customer", Role::Vendor, &model::Receipt::Customer),
             TextField("date", Role::Date, &model::Receipt::Date),
             CentsField("amount_cents", &model::Receipt::AmountCents),
             TextField("reference", Role::InvoiceNo, &model::Receipt::Reference));

inline constexpr auto kARInvoices = billKind("ar_invoices", LoadOrder::ByDate, &Result::ARInvoices,
                                             "customer", &model::ARInvoice::Customer);

// The vendor master: re-imports replace by vendor id, so the id is required;
// the date column is when the bank details last changed.
inline constexpr auto kVendors =
    MakeKind("vendors", "vendors", LoadOrder::ByID, {Role::ID, Role::Vendor}, &Result::Vendors,
             TextField("name", Role::Vendor, &model::Vendor::Name),
             TextField("bank_account", Role::BankAccount, &model::Vendor::BankAccount),
             TextField("routing", Role::Routing, &model::Vendor::Routing),
             TextField("tax_id", Role::TaxID, &model::Vendor::TaxID),
             TextField("address", Role::Address, &model::Vendor::Address),
             TextField("email", Role::Email, &model::Vendor::Email),
             TextField("changed_at", Role::Date, &model::Vendor::ChangedAt));

// Calls f with every kind's descriptor, in the order Kinds() lists them.
template <class F>
void ForEachKind(F&& f) {
  f(kInvoices);
  f(kPayments);
  f(kBankLines);
  f(kGLLines);
  f(kReceipts);
  f(kARInvoices);
  f(kVendors);
}

// Calls f with the descriptor of kind; any other word gets the payments one.
template <class F>
void WithKind(std::string_view kind, F&& f) {
  bool found = false;
  ForEachKind([&](const auto& k) {
    if (!found && k.Name == kind) {
      found = true;
      f(k);
    }
  });
  if (!found) f(kPayments);
}

// Whether kind's descriptor stores a field filled by role.
inline bool KindUses(std::string_view kind, Role role) {
  bool uses = false;
  WithKind(kind, [&](const auto& k) {
    for (const auto& f : k.Fields) uses = uses || f.From == role;
  });
  return uses;
}

}  // namespace qv::imp
