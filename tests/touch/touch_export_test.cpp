// The touch configuration text, to the byte, and its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "panels/touch_export.h"
#include "tests/support/answerer.h"

namespace {

// Each text built by TouchConfigText begins with this line, so every expected text is kHead plus
// its channel lines. The backslash continues the macro, and each line ends in CR LF.
const std::string kHead = "  #define KEY_SEQ       \\\r\n";

TEST(TouchExport, FieldsByWidth) {
  // The channel number is padded on the right to two characters. The threshold is right-aligned to
  // three digits and followed by a blank; a fourth digit takes the place of that blank, as 1200
  // does beside 999.
  const struct {
    int number, threshold;
    const char* line;
  } kRows[] = {
      {7, 5, "  {TS_CH7 ,   5 },      \\\r\n"},
      {12, 1200, "  {TS_CH12, 1200},      \\\r\n"},
      {0, 0, "  {TS_CH0 ,   0 },      \\\r\n"},
      {9, 10, "  {TS_CH9 ,  10 },      \\\r\n"},
      {10, 99, "  {TS_CH10,  99 },      \\\r\n"},
      {99, 100, "  {TS_CH99, 100 },      \\\r\n"},
      {5, 999, "  {TS_CH5 , 999 },      \\\r\n"},
      {5, 9999, "  {TS_CH5 , 9999},      \\\r\n"},
      // Wider values keep every digit.
      {5, 10000, "  {TS_CH5 , 10000},      \\\r\n"},
      {5, 65535, "  {TS_CH5 , 65535},      \\\r\n"},
      {123, 40, "  {TS_CH123,  40 },      \\\r\n"},
  };
  for (const auto& r : kRows) {
    EXPECT_EQ(TouchConfigText({{r.number, r.threshold}}), kHead + r.line) << r.number << " " << r.threshold;
  }
  const std::string fixed = TouchConfigText({{7, 5}});
  EXPECT_EQ(fixed.size() - kHead.size(), 25u + 2u);  // 25 characters and CR LF
}

TEST(TouchExport, EveryChannelAndOnlyTheHeadWhenThereIsNone) {
  EXPECT_EQ(TouchConfigText({}), kHead);
  std::vector<TouchExportChannel> many;
  for (int i = 0; i < 60; ++i) many.push_back({i, 100 + i});
  const std::string text = TouchConfigText(many);
  EXPECT_NE(text.find("  {TS_CH59, 159 },      \\\r\n"), std::string::npos);
  // One line feed for the head and one for each of the 60 channels.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 61);
}

TEST(TouchExport, FileIsWrittenAndAFileThatCannotBeCreatedIsReported) {
  test::TempHome home;
  const std::string path = home.path() + "/" + kTouchExportFileName;
  { std::ofstream(path) << "old content that is longer than the new one......................................"; }
  // The old file is longer than the 54 bytes written here, so a write that did not truncate it
  // would leave a tail and fail the comparison.
  ASSERT_TRUE(WriteTouchConfig(path, {{1, 20}}));
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), kHead + "  {TS_CH1 ,  20 },      \\\r\n");
  EXPECT_FALSE(WriteTouchConfig(home.path() + "/no-such-folder/" + kTouchExportFileName, {{1, 20}}));
}

}  // namespace
