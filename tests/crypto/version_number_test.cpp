/*
 * Pins down how version text is parsed, formatted and compared. Parsed text becomes four signed
 * numbers, and the comparison tests use the same four-part values. Errors fall into two groups, a
 * wrong number of parts and a part that is no valid int, told apart by exception type.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device/version_number.h"

namespace {

// Empty parts are skipped, so stray dots do no harm, and a missing fourth part becomes 0. Each
// part may start with spaces and a sign, and reading stops at the first character after the
// digits.
TEST(VersionNumber, Parse) {
  struct Case {
    const char* text;
    VersionNumber v;
  };
  const Case cases[] = {
      {"1.0.2", {1, 0, 2, 0}},        {"1.0.2.5", {1, 0, 2, 5}},     {"1..0.2", {1, 0, 2, 0}},
      {"1.0.2.", {1, 0, 2, 0}},       {".1.0.2", {1, 0, 2, 0}},      {" 1. +2.-3", {1, 2, -3, 0}},
      {"1.0.2abc.7x", {1, 0, 2, 7}},  {"10.20.30.40", {10, 20, 30, 40}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v, ParseVersionNumber(c.text)) << c.text;
}

// Three or four non-empty parts are required. The handler takes std::runtime_error only;
// std::invalid_argument and std::out_of_range are logic errors and would pass it by, so they are
// checked separately below.
TEST(VersionNumber, ParseErrors) {
  for (const char* text : {"", "1", "1.0", "1.0.2.5.6", "...", "1..0"}) {
    try {
      ParseVersionNumber(text);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Invalid firmware version string.", e.what()) << text;
    }
  }
  EXPECT_THROW(ParseVersionNumber("1.x.2"), std::invalid_argument);
  // The last part is a space, not empty, so it is converted instead of skipped and fails.
  EXPECT_THROW(ParseVersionNumber("1.0.2. "), std::invalid_argument);
  EXPECT_THROW(ParseVersionNumber("1.0.2147483648"), std::out_of_range);
  EXPECT_EQ((VersionNumber{1, 0, 2147483647, 0}), ParseVersionNumber("1.0.2147483647"));
}

TEST(VersionNumber, FormatDropsRevision) {
  EXPECT_EQ("1.0.2", FormatVersionNumber(kFirmwareStoreVersion));
  EXPECT_EQ("-1.20.300", FormatVersionNumber({-1, 20, 300, 4}));
}

TEST(VersionNumber, Comparisons) {
  struct Case {
    VersionNumber a, b;
    bool notOlder, lower;
  };
  const Case cases[] = {
      {{1, 0, 2, 5}, {1, 0, 2, 5}, true, false}, {{1, 0, 2, 4}, {1, 0, 2, 5}, false, true},
      {{1, 1, 0, 0}, {1, 0, 9, 9}, true, false}, {{2, 0, 0, 0}, {1, 9, 9, 9}, true, false},
      {{1, 0, -1, 0}, {1, 0, 0, 0}, false, true},  // signed parts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.notOlder, IsVersionNotOlder(c.a, c.b));
    EXPECT_EQ(c.lower, IsVersionLower(c.a, c.b));
  }
  EXPECT_TRUE(IsFirmwareStoreVersion({1, 0, 2, 5}));
  EXPECT_FALSE(IsFirmwareStoreVersion({1, 0, 2, 0}));
  EXPECT_TRUE(IsVersionLower(kUsbProgramMinVersion, kFirmwareStoreVersion));
}

TEST(VersionNumber, OwnProductVersionIsTheBuildVersion) {
  const VersionNumber v = GetOwnProductVersion();
  // Adding 0 keeps the initialiser valid when a macro is defined as empty, and that part is then
  // 0.
  EXPECT_EQ((VersionNumber{FLASHDESK_VERSION_MAJOR, FLASHDESK_VERSION_MINOR, FLASHDESK_VERSION_PATCH + 0,
                           FLASHDESK_VERSION_TWEAK + 0}),
            v);
}

}  // namespace
