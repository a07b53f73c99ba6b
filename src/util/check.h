// QV_DCHECK(cond): a check of what a caller must ensure, too costly or too
// frequent for release builds. It is on when NDEBUG is not defined and in
// every sanitizer build; a failed check names itself and aborts, since it
// means a fault in the program, never in the user's data.
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_DCHECK_ON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define QV_DCHECK_ON 1
#endif
#endif

namespace qv::util {

[[noreturn]] inline void checkFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace qv::util

#ifdef QV_DCHECK_ON
#define QV_DCHECK(cond) ((cond) ? void(0) : ::qv::util::checkFailed(#cond, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so that it cannot rot.
#define QV_DCHECK(cond) static_cast<void>(sizeof(!(cond)))
#endif
