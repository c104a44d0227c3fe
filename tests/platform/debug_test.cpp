// The debug sink's cheap enabled test: traces are formatted only when somebody reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/debug.h"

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

}  // namespace
