// How a failure ends a command: its line on standard error and its exit status.
#include <cstdio>

#include "cli/cli.h"
#include "util/error.h"

namespace qv::cli {

namespace {

void errorLine(const std::string& text) {
  // Whatever the command printed before it failed goes out first.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

int exitStatus(const std::exception& e) {
  switch (util::KindOf(e)) {
    case util::ErrorKind::Input: return kStatusFailure;
    case util::ErrorKind::Store:
    case util::ErrorKind::File:
    case util::ErrorKind::Internal: break;
  }
  return kStatusMidCommand;
}

int failed(const std::exception& e) {
  errorLine(util::UserText(e));
  return exitStatus(e);
}

int failedStep(const std::string& step, const std::exception& e) {
  errorLine(step + ": " + util::UserText(e));
  return kStatusFailure;
}

}  // namespace qv::cli
