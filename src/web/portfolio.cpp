// The portfolio home: every company's standing in one answer.
#include <httplib.h>

#include "portfolio/portfolio.h"
#include "util/json.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

using util::Json;

// Turns each row that portfolio::Build computes from the store into one JSON object and sends the
// whole list under "companies". The plain members are laid down first, the money members are
// appended in a loop, and the finished list of pairs is moved into sortedObject.
void Server::portfolio(httplib::Response& res) {
  Json list = Json::array();
  for (const portfolio::Row& r : portfolio::Build(store_)) {
    std::vector<std::pair<std::string, Json>> kv = {
        {"name", r.Company},
        {"records", r.Records},
        {"lastAudit", r.LastAudit ? Json(*r.LastAudit) : Json(nullptr)},
        {"awaitingReview", r.AwaitingReview},
        {"bankUnmatched", r.BankUnmatched},
        {"unappliedReceipts", r.UnappliedReceipts},
        {"lastImport", r.LastImport ? sortedObject({{"at", r.LastImport->ImportedAt},
                                                    {"file", r.LastImport->Filename},
                                                    {"kind", r.LastImport->Kind}})
                                    : Json(nullptr)},
    };
    // Money goes out as the API's text and as cents, which the page sorts by.
    for (auto [key, cents] : {std::pair<std::string, int64_t>{"atRisk", r.AtRisk},
                              {"confirmedAtRisk", r.ConfirmedAtRisk},
                              {"glDifference", r.GLDifference},
                              {"unapplied", r.Unapplied}}) {
      // With r.AtRisk at 1234, "atRisk" carries whatever text money gives for it and "atRiskCents"
      // the integer 1234, so sorting needs no parsing of the text.
      kv.emplace_back(key, money(cents));
      kv.emplace_back(key + "Cents", cents);
    }
    list.push_back(sortedObject(std::move(kv)));
  }
  writeJSON(res, 200, sortedObject({{"companies", std::move(list)}}));
}

}  // namespace qv::web
