/*
 * Checks how caught exceptions become exit statuses and standard error lines, by throwing a row of
 * different failures and handing each to the three failure functions.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "cli/cli.h"
#include "util/error.h"

namespace qv::cli {
namespace {

using util::Error;
using util::ErrorKind;

// The status follows from what failed, wherever the command caught it; a
// step the command names keeps status 1 whatever failed.
TEST(Failure, StatusFollowsTheKind) {
  const struct {
    // An exception_ptr keeps the concrete type, so one table can mix Error with standard
    // exceptions and rethrow each as itself.
    std::exception_ptr failure;
    int status;
  } cases[] = {
      {std::make_exception_ptr(Error("bad --map", ErrorKind::Input)), 1},
      {std::make_exception_ptr(Error("database is locked", ErrorKind::Store)), 2},
      {std::make_exception_ptr(Error("open x: no such file", ErrorKind::File)), 2},
      {std::make_exception_ptr(Error("unclassed")), 2},
      {std::make_exception_ptr(std::bad_alloc()), 2},
      {std::make_exception_ptr(std::out_of_range("vector")), 2},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(exitStatus(e), c.status) << e.what();
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(failed(e), c.status);
      EXPECT_EQ(failedStep("report", e), 1) << e.what();
      // Both calls above write into the same capture, so the expected text is their two lines in
      // call order.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                util::UserText(e) + "\nreport: " + util::UserText(e) + "\n");
    }
  }
}

}  // namespace
}  // namespace qv::cli
