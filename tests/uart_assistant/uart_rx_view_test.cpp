// The receive view's model: exact texts and colours of each display mode, line breaks, packet gaps, the
// emptying rules and their bounds, and what a save writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/uart_rx_view.h"
#include "platform/lang.h"
#include "platform/text.h"

namespace {

using Run = UartRxView::Run;
constexpr auto kBlack = UartRxView::kDataColor;
constexpr auto kRed = UartRxView::kStampColor;

LocalTimeParts At(int h, int m, int s, int ms) { return {2026, 12, 9, h, m, s, ms}; }

// The rich-edit view as the window keeps it: updates applied in order, runs of equal colour merged.
struct ShownView {
  std::vector<Run> runs;
  int resets = 0;
  void Apply(UartRxView::Update u) {
    if (u.reset) {
      runs.clear();
      ++resets;
    }
    for (auto& r : u.runs) {
      if (!runs.empty() && runs.back().color == r.color)
        runs.back().text += r.text;
      else
        runs.push_back(r);
    }
  }
  std::wstring Text() const {
    std::wstring t;
    for (const auto& r : runs) t += r.text;
    return t;
  }
};

class RxViewTest : public ::testing::Test {
 protected:
  void Feed(const std::string& bytes, const LocalTimeParts& t) {
    for (unsigned char b : bytes) model.OnByte(b, 1, t, options);
    shown.Apply(model.TakeUpdate());
  }
  std::wstring viewText = L"stale", dataText, ignored;
  int total = 0;
  UartRxView model{viewText, dataText, total};
  RxDisplayOptions options;
  ShownView shown;
};

TEST_F(RxViewTest, TextDisplayShowsUtf8TextAndMarksBadBytes) {
  options.hex = false;
  options.packets = false;
  // "中" split over two batches, a stray continuation byte, a lead byte cut short by ASCII.
  Feed("A\xE4\xB8", At(1, 0, 0, 0));
  Feed("\xAD" "B\x80" "C\xE6Z", At(1, 0, 0, 1));
  EXPECT_EQ(shown.Text(), L"A中B\uFFFDC\uFFFDZ");
  EXPECT_EQ(dataText, L"A中B\uFFFDC\uFFFDZ");
  EXPECT_EQ(total, 9);
  EXPECT_EQ(model.CaptureBytes(false), std::string("A\xE4\xB8\xAD" "B\x80" "C\xE6Z"));
}

TEST_F(RxViewTest, TextDisplayLineEndsAndNoByteCountBreaks) {
  options.bytesPerLine = 2;  // only the hex display breaks by count
  Feed("ab\r", At(1, 0, 0, 0));
  Feed("\ncd\nef\rg", At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), L"ab\ncd\nef\ng");
  EXPECT_EQ(model.LineCount(), 4);
  EXPECT_EQ(model.CaptureBytes(false), "ab\r\ncd\nef\rg");
}

TEST_F(RxViewTest, HexDisplayBreaksEveryBytesPerLineSinceEmptying) {
  options.hex = true;
  options.bytesPerLine = 4;
  Feed("\x01\x02\x03\x04\x05\x06", At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), L"01 02 03 04 \n05 06 ");
  EXPECT_EQ(dataText, L"01 02 03 04 05 06 ");  // no breaks in what a save writes
  model.Empty();
  Feed("\x07\x08\x09\x0A\x0B", At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), L"07 08 09 0A \n0B ");
  EXPECT_EQ(model.CaptureBytes(true), "07 08 09 0A 0B ");
  options.bytesPerLine = 0;
  Feed("\x0C\x0D", At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), L"07 08 09 0A \n0B 0C 0D ");
}

TEST_F(RxViewTest, PacketsOpenWithARedStampAfterALineFeed) {
  options.packets = true;
  options.hex = true;
  options.bytesPerLine = 1;  // ignored with packets
  options.packetGapMs = 50;
  Feed("\x41", At(14, 5, 7, 42));          // the first byte always opens a packet
  Feed("\x42", At(14, 5, 7, 91));          // 49 ms: the same packet
  Feed("\x43", At(14, 5, 7, 141));         // 50 ms: a new one
  ASSERT_EQ(shown.runs.size(), 4u);
  EXPECT_EQ(shown.runs[0].text, L"\n[14:05:07.042]收<-- ");
  EXPECT_EQ(shown.runs[0].color, kRed);
  EXPECT_EQ(shown.runs[1].text, L"41 42 ");
  EXPECT_EQ(shown.runs[1].color, kBlack);
  EXPECT_EQ(shown.runs[2].text, L"\n[14:05:07.141]收<-- ");
  EXPECT_EQ(shown.runs[2].color, kRed);
  EXPECT_EQ(shown.runs[3].text, L"43 ");
  EXPECT_EQ(dataText, L"41 42 43 ");
}

// The stamp's word is the UI language's; what a save writes carries no stamp in either.
TEST_F(RxViewTest, PacketStampInTheEnglishUi) {
  platform::SetThreadUILanguage(platform::kLangEnglish);
  options.packets = true;
  options.hex = false;
  options.packetGapMs = 50;
  Feed("A", At(9, 0, 0, 5));
  Feed("B", At(9, 0, 1, 5));
  platform::SetThreadUILanguage(platform::kLangChinese);
  ASSERT_EQ(shown.runs.size(), 4u);
  EXPECT_EQ(shown.runs[0].text, L"\n[09:00:00.005]Rx<-- ");
  EXPECT_EQ(shown.runs[2].text, L"\n[09:00:01.005]Rx<-- ");
  EXPECT_EQ(dataText, L"AB");
  EXPECT_EQ(model.CaptureBytes(false), "AB");
}

TEST_F(RxViewTest, PacketGapAcrossTheMinuteAndMinutesNotCompared) {
  options.packets = true;
  options.packetGapMs = 60;
  struct Step {
    LocalTimeParts t;
    bool opens;
  } steps[] = {
      {At(9, 0, 59, 950), true},
      {At(9, 1, 0, 20), true},     // 59.950 -> 0.020 is 70 ms
      {At(9, 1, 0, 70), false},    // 50 ms
      {At(9, 2, 0, 75), false},    // a minute later: minutes are not compared
      {At(9, 2, 0, 10), true},     // 65 ms earlier in the same second: the gap is the distance
      {At(9, 2, 59, 990), true},
      {At(9, 3, 0, 40), false},    // 50 ms across the minute
  };
  for (const auto& s : steps) {
    const std::size_t before = shown.runs.size();
    Feed("x", s.t);
    const bool opened = shown.runs.size() > before && shown.runs[shown.runs.size() - 2].color == kRed;
    EXPECT_EQ(opened, s.opens) << s.t.minute << ":" << s.t.second << "." << s.t.millis;
  }
}

TEST_F(RxViewTest, EmptyingKeepsThePacketClock) {
  options.packets = true;
  Feed("a", At(1, 0, 0, 0));
  model.Empty();
  Feed("b", At(1, 0, 0, 10));  // continues the packet in the emptied view
  EXPECT_EQ(shown.Text(), L"b");
  EXPECT_EQ(shown.resets, 1);
  EXPECT_EQ(viewText, L"");
}

TEST_F(RxViewTest, AutoClearAtFiveHundredLines) {
  const std::wstring notice = L"***The Length of the Text is  500, Emptied Automaticly!!!***\n";
  for (int i = 0; i < 498; ++i) Feed("\n", At(1, 0, 0, 0));
  EXPECT_EQ(model.LineCount(), 499);
  Feed("z", At(1, 0, 0, 0));
  EXPECT_EQ(shown.resets, 0);
  Feed("\n", At(1, 0, 0, 0));  // the 500th line
  EXPECT_EQ(shown.resets, 1);
  EXPECT_EQ(shown.Text(), notice + notice);
  EXPECT_EQ(dataText, L"***The Length of the Text is  500, Emptied Automaticly!!!***\r\n");
  EXPECT_EQ(viewText, dataText);
  EXPECT_EQ(total, 0);
  Feed("k", At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), notice + notice + L"k");
  EXPECT_EQ(model.CaptureBytes(false), platform::WideToUtf8(dataText));
}

TEST_F(RxViewTest, WithoutAutoClearTheViewGrowsToTenThousandAndOneLines) {
  options.autoClear = false;
  for (int i = 0; i < 9999; ++i) model.OnByte('\n', 1, At(1, 0, 0, 0), options);
  EXPECT_EQ(model.LineCount(), 10000);
  shown.Apply(model.TakeUpdate());
  EXPECT_EQ(shown.resets, 0);
  Feed("\n", At(1, 0, 0, 0));
  EXPECT_EQ(shown.resets, 1);
  const std::wstring notice = L"***The Length of the Text is too long, Emptied Automaticly!!!***\n";
  EXPECT_EQ(shown.Text(), notice + notice);
}

TEST_F(RxViewTest, InputWithoutLineBreaksIsBoundedInSize) {
  options.hex = true;  // no bytes-per-line breaks: one endless line
  std::size_t maxView = 0, maxData = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    model.OnByte(static_cast<std::uint8_t>(i), 1, At(1, 0, 0, 0), options);
    maxView = std::max(maxView, model.ViewChars());
    maxData = std::max(maxData, dataText.size());
  }
  EXPECT_LE(maxView, UartRxView::kMaxChars);
  EXPECT_LE(maxData, UartRxView::kMaxChars);
  EXPECT_EQ(model.BytesShown(), 1'000'000u);
  // The pending update never holds more than the bounded view.
  const auto u = model.TakeUpdate();
  std::size_t pending = 0;
  for (const auto& r : u.runs) pending += r.text.size();
  EXPECT_TRUE(u.reset);
  EXPECT_LE(pending, UartRxView::kMaxChars);
  EXPECT_EQ(u.runs.front().text.rfind(L"***The Length of the Text is too long", 0), 0u);
}

}  // namespace

namespace {

TEST_F(RxViewTest, EndlessLinesAreShownInParagraphsBetweenBytes) {
  options.hex = true;  // 3 characters a byte, no breaks asked for
  const std::size_t perParagraph = UartRxView::kViewParagraphChars / 3;
  Feed(std::string(perParagraph + 2, '\x5A'), At(1, 0, 0, 0));
  std::wstring first;
  for (std::size_t i = 0; i < perParagraph; ++i) first += L"5A ";
  EXPECT_EQ(shown.Text(), first + L"\n5A 5A ");
  EXPECT_EQ(model.LineCount(), 1);  // the view's own break is no line of the text
  EXPECT_EQ(dataText.find(L'\n'), std::wstring::npos);
  // Text display: the break falls between characters, and a received line end starts the count again.
  model.Empty();
  options.hex = false;
  Feed(std::string(UartRxView::kViewParagraphChars - 1, 'a') + "\n" + std::string(UartRxView::kViewParagraphChars, 'b') + "c",
       At(1, 0, 0, 0));
  EXPECT_EQ(shown.Text(), std::wstring(UartRxView::kViewParagraphChars - 1, L'a') + L"\n" +
                              std::wstring(UartRxView::kViewParagraphChars, L'b') + L"\nc");
  EXPECT_EQ(model.LineCount(), 2);
}

}  // namespace
