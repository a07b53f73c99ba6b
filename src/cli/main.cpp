#include <cstdio>
#include <exception>

#include "cli/cli.h"

int main(int argc, char** argv) {
  qv::cli::Args args(argv, argv + argc);
  try {
    int rc = qv::cli::run(args);
    std::fflush(stdout);
    return rc;
  } catch (const std::exception& e) {
    // Commands report their own failures; anything reaching here is unexpected.
    return qv::cli::failed(e);
  }
}
