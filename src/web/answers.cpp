// Repeated reads of the findings queue answered from memory while the
// database is unchanged: a page of a big company costs milliseconds of SQL
// and JSON that a second reader need not pay again.
#include <httplib.h>

#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

void AnswerCache::serve(db::Store& store, const httplib::Request& req, httplib::Response& res,
                        const std::function<void()>& make) {
  if (req.method != "GET") {
    make();
    return;
  }
  // The path and every parameter in order; a NUL cannot occur in either.
  std::string key = req.path;
  for (const auto& [k, v] : req.params) {
    key += '\0';
    key += k;
    key += '=';
    key += v;
  }
  const int64_t version = store.DataVersion();
  {
    std::unique_lock lock(mu_);
    while (true) {
      if (version == version_) {
        const auto it = kept_.find(key);
        if (it != kept_.end()) {
          res.status = 200;
          res.set_content(it->second.Body, it->second.Type);
          return;
        }
      }
      // Readers of a page being made wait for it rather than make it again.
      if (!making_.contains(key)) break;
      made_.wait(lock);
    }
    making_.insert(key);
  }
  struct Done {
    AnswerCache& c;
    const std::string& key;
    ~Done() {
      {
        const std::lock_guard lock(c.mu_);
        c.making_.erase(key);
      }
      c.made_.notify_all();
    }
  } done{*this, key};
  make();
  if (res.status != 200) return;
  const std::lock_guard lock(mu_);
  // An answer made before a newer commit was seen is not kept.
  if (version < version_) return;
  if (version > version_ || kept_.size() >= kMaxKeptAnswers ||
      bytes_ + res.body.size() > kMaxKeptBytes) {
    kept_.clear();
    bytes_ = 0;
    version_ = version;
  }
  if (res.body.size() > kMaxKeptBytes) return;
  const auto [it, added] =
      kept_.try_emplace(key, Kept{res.get_header_value("Content-Type"), res.body});
  if (added) bytes_ += it->second.Body.size();
}

}  // namespace qv::web
