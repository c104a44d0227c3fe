// The debug sink's cheap enabled test: traces are formatted only when somebody reads them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/debug.h"
#include "tests/support/debug_capture.h"

namespace {

TEST(DebugSink, EnabledExactlyWhileACaptureIsInstalled) {
  if (std::getenv("FLASHDESK_DEBUG") != nullptr) GTEST_SKIP() << "FLASHDESK_DEBUG enables the sink for good";
  auto before = platform::SetDebugCapture({});
  EXPECT_FALSE(platform::DebugEnabled());
  std::string got;
  platform::SetDebugCapture([&got](const std::string& t) { got += t; });
  EXPECT_TRUE(platform::DebugEnabled());
  platform::DebugOutput("x\n");
  EXPECT_EQ(got, "x\n");
  platform::SetDebugCapture({});
  EXPECT_FALSE(platform::DebugEnabled());
  platform::SetDebugCapture(std::move(before));
}

// A test that fails between installing its capture and checking it: the guard puts the previous capture
// back, so the next trace does not reach into the ended test's frame.
void CaptureThenFail(std::string* seen) {
  std::string trace;
  test::ScopedDebugCapture capture([&trace, seen](const std::string& t) {
    trace += t;
    *seen = trace;
  });
  platform::DebugOutput("inside\n");
  ASSERT_TRUE(trace.empty()) << "planted failure";
}

TEST(ScopedDebugCapture, AFailedAssertionLeavesThePreviousCaptureInPlace) {
  static std::string seen;
  std::string outer;
  test::ScopedDebugCapture mine([&outer](const std::string& t) { outer += t; });
  EXPECT_FATAL_FAILURE(CaptureThenFail(&seen), "planted failure");
  EXPECT_EQ(seen, "inside\n");
  platform::DebugOutput("after\n");
  EXPECT_EQ(outer, "after\n");
  EXPECT_EQ(seen, "inside\n") << "the ended test's capture was still installed";
  mine.Restore();
  mine.Restore();  // once only
}

}  // namespace
