// The touch link's reply parser, dispatcher and cell writers on a channel table of their own.
#include <gtest/gtest.h>

#include <vector>

#include "panels/mode_link_state.h"
#include "panels/touch_link.h"
#include "panels/touch_mode_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "tests/sim/touch/touch_target.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using touchsim::TouchTargetPeer;

constexpr int kDlgId = 9161;
constexpr ui::Color kGrey = 0xB2B2B2, kGreen = 0x29FC2D, kRed = 0x0000FF, kWhite = 0xFFFFFF;

// Runs the parser, the dispatcher and the cell writers without a port or a panel. Feed plays the
// receive path, TouchHandleFrame puts the results in the g_touch globals and in a bare table of 24
// rows and 11 columns, and the tests read both. Position p sits in row p / 2; even positions use
// columns 0 to 4 and odd ones 6 to 10, so position 3 is row 1 with its threshold in column 10.
class TouchLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::RegisterLayoutForTesting(kDlgId, "dialog\t9161\t-\t-\t900\t700\t-\t-\n1049\ttable\t0\t0\t900\t700\t-\t-\n");
    dlg = std::make_unique<ui::Dialog>(kDlgId, nullptr);
    dlg->Create(nullptr, false);
    list = dlg->GetDlgItem(1049);
    for (int c = 0; c < 11; ++c) list.InsertColumn(c, L"", ui::ListTable::kCenter, 60);
    for (int r = 0; r < 24; ++r) list.InsertItem(r, L"");
    table = std::make_unique<TouchTable>(list);
    table->Clear();
    // The parser state and the g_touch globals outlive a test, so they are set back before
    // anything is fed.
    TouchResetRxFrame();
    g_touchChannelCount = 0;
    g_touchChannelNumbers.fill(0);
    g_touchBaselines.fill(0);
    g_touchCurrents.fill(0);
    g_touchThresholds.fill(0);
    g_touchRefBaseline = g_touchRefCurrent = 0;
    g_touchKeyMask = g_touchKeyMaskDrawn = 0;
    // Value replies are dropped while this is 0, so the tests start in the running state.
    g_touchSerialRunning = 1;
    TouchOpration = TOUCH_APP_IDLE;
    AckRecFlag = 0;
  }
  void TearDown() override {
    g_touchSerialRunning = 0;
    TouchOpration = TOUCH_APP_IDLE;
  }

  // The receive path: bytes collected from index 0, one parse per byte; a drop or a finished frame starts
  // the collection again. Returns the parse results.
  std::vector<int> Feed(const Bytes& bytes) {
    std::vector<int> results;
    for (std::uint8_t b : bytes) {
      rx.push_back(b);
      // The parser gets the whole collection so far and its length. It answers 0 for a drop, 1 to
      // 3 for a frame in progress and 4 for a finished frame.
      const int r = TouchParseRxByte(rx.data(), std::uint32_t(rx.size()));
      results.push_back(r);
      // The frame has to be dispatched before the next byte goes in: the handler is given no bytes
      // and works on the frame the parser kept.
      if (r == 4) TouchHandleFrame(*table);
      if (r == 0 || r == 4) rx.clear();
    }
    return results;
  }
  // A target of n channels numbered from first: count and numbers.
  void Announce(int n, int first = 0) {
    Bytes numbers{std::uint8_t(n)};
    for (int i = 0; i < n; ++i) numbers.push_back(std::uint8_t(first + i));
    Feed(TouchTargetPeer::Reply(0x81, {std::uint8_t(n)}));
    Feed(TouchTargetPeer::Reply(0x82, numbers));
  }
  // Reply 0x83-0x85 with (position, value) entries.
  static Bytes Values(std::uint8_t type, const std::vector<std::pair<int, int>>& entries) {
    Bytes d{std::uint8_t(entries.size())};
    for (auto [p, v] : entries) {
      d.push_back(std::uint8_t(p));
      // Values travel high byte first: 0x1234 is sent as 0x12, 0x34.
      d.push_back(std::uint8_t(v >> 8));
      d.push_back(std::uint8_t(v));
    }
    return TouchTargetPeer::Reply(type, d);
  }
  std::wstring Cell(int position, int kind) const {
    return list.GetItemText(TouchCellRow(position), TouchCellColumn(position, kind));
  }
  ui::Color Label(int position) const {
    return list.GetCellBackground(TouchCellRow(position), TouchCellColumn(position, kTouchColChannel));
  }

  std::unique_ptr<ui::Dialog> dlg;
  CListCtrlCl list;
  std::unique_ptr<TouchTable> table;
  Bytes rx;
};

TEST_F(TouchLinkTest, ParserResultsByteByByte) {
  // The results are 1 for the header 0xAA, 2 after LEN, 3 after the type, and 4 or 0 at the check
  // byte. Data bytes give 2 until the last one, which gives 3. LEN counts the type and the data,
  // and the check byte is the XOR of LEN, type and data, as in 0x02 ^ 0x81 ^ 0x05 = 0x86.
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<int> results;
  } kRows[] = {
      {"channel count", {0xAA, 0x02, 0x81, 0x05, 0x86}, {1, 2, 3, 3, 4}},
      {"LEN 1 carries one data byte", {0xAA, 0x01, 0x81, 0x07, 0x87}, {1, 2, 3, 3, 4}},
      {"LEN 0 carries one data byte", {0xAA, 0x00, 0x81, 0x07, 0x86}, {1, 2, 3, 3, 4}},
      {"two data bytes", {0xAA, 0x03, 0x86, 0x01, 0x02, 0x86}, {1, 2, 3, 2, 3, 4}},
      {"bad check byte", {0xAA, 0x02, 0x81, 0x05, 0x87}, {1, 2, 3, 3, 0}},
      {"LEN above 250", {0xAA, 0xFB}, {1, 0}},
      {"LEN 250 is taken", {0xAA, 0xFA}, {1, 2}},
      {"type below 0x80", {0xAA, 0x02, 0x7F}, {1, 2, 0}},
      {"type above 0xA0", {0xAA, 0x02, 0xA1}, {1, 2, 0}},
      {"type 0xA0 is taken", {0xAA, 0x02, 0xA0, 0x00, 0xA2}, {1, 2, 3, 3, 4}},
      {"no header", {0x00, 0x55, 0xAB}, {0, 0, 0}},
      // A dropped 0xAA is not read again as a header: the next byte starts the collection.
      {"dropped header byte", {0xAA, 0xFF, 0xAA, 0x02, 0x81, 0x05, 0x86}, {1, 0, 1, 2, 3, 3, 4}},
  };
  for (const auto& row : kRows) {
    // A row that ends in the middle of a frame, such as the one for LEN 250, would otherwise leak
    // into the next row.
    TouchResetRxFrame();
    rx.clear();
    EXPECT_EQ(Feed(row.bytes), row.results) << row.what;
  }
}

TEST_F(TouchLinkTest, GarbageAndBadFramesAreDroppedAndTheNextFrameIsTaken) {
  // The right check byte would be 0x02 ^ 0x81 ^ 0x09 = 0x8A, so the 0x00 makes the parser drop the
  // frame and start again.
  Bytes line = {0x13, 0x00, 0xAA, 0x02, 0x81, 0x09, 0x00};  // garbage, then a frame with a bad check byte
  const Bytes good = TouchTargetPeer::Reply(0x81, {0x05});
  line.insert(line.end(), good.begin(), good.end());
  Feed(line);
  EXPECT_EQ(g_touchChannelCount, 5);
}

TEST_F(TouchLinkTest, ChannelNumbersInitialiseTheRows) {
  Announce(3, 7);
  EXPECT_EQ(g_touchChannelCount, 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(Cell(p, kTouchColChannel), L"TP" + std::to_wstring(7 + p));
    EXPECT_EQ(Label(p), kGreen);
    for (int k = kTouchColCurrent; k <= kTouchColThreshold; ++k) {
      EXPECT_EQ(Cell(p, k), L"0");
      EXPECT_EQ(list.GetCellBackground(TouchCellRow(p), TouchCellColumn(p, k)), kWhite);
    }
    int kind = 0;
    EXPECT_TRUE(list.GetCellEditKind(TouchCellColumn(p, kTouchColThreshold), TouchCellRow(p), &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_FALSE(list.GetCellEditKind(TouchCellColumn(p, kTouchColCurrent), TouchCellRow(p), &kind));
  }
  EXPECT_EQ(list.GetItemText(0, 5), L"    ");
  EXPECT_EQ(list.GetItemText(1, 0), L"TP9");
  EXPECT_EQ(list.GetItemText(1, 6), L"");  // position 3 does not exist
  EXPECT_EQ(list.GetCellBackground(1, 6), kGrey);
}

TEST_F(TouchLinkTest, ValuesGoToTheCellOfTheirChannelNumberWhileRunning) {
  Announce(4, 10);
  // Entries carry positions, while the arrays are indexed by channel number: position 3 is channel
  // 13 here, so 0x1234 = 4660 lands in g_touchBaselines[13]. The difference is baseline minus
  // current, 4660 - 4608 = 52.
  Feed(Values(0x83, {{0, 1500}, {3, 0x1234}}));
  Feed(Values(0x84, {{0, 1480}, {3, 0x1200}}));
  Feed(Values(0x85, {{1, 70}}));
  EXPECT_EQ(Cell(0, kTouchColBaseline), L"1500");
  EXPECT_EQ(Cell(0, kTouchColCurrent), L"1480");
  EXPECT_EQ(Cell(0, kTouchColDiffer), L"20");
  EXPECT_EQ(Cell(3, kTouchColBaseline), L"4660");
  EXPECT_EQ(Cell(3, kTouchColDiffer), L"52");
  EXPECT_EQ(Cell(1, kTouchColThreshold), L"70");
  EXPECT_EQ(g_touchBaselines[13], 0x1234);
  EXPECT_EQ(g_touchThresholds[11], 70);

  // Two positions with one channel number: the value shows at the first of them.
  Feed(TouchTargetPeer::Reply(0x82, {2, 20, 20}));
  // Position 1 is resolved to channel 20, and the search for the cell of channel 20 stops at
  // position 0.
  Feed(Values(0x83, {{1, 999}}));
  EXPECT_EQ(Cell(0, kTouchColBaseline), L"999");
  EXPECT_EQ(Cell(1, kTouchColBaseline), L"0");

  // Stopped: values are not taken.
  g_touchSerialRunning = 0;
  Feed(Values(0x83, {{0, 5}}));
  EXPECT_EQ(Cell(0, kTouchColBaseline), L"999");
}

TEST_F(TouchLinkTest, CountsAndIndexesFromTheTargetAreBounded) {
  Announce(4);
  // An entry whose position is not below the count, and entries the frame does not carry.
  Bytes claimsTen = Values(0x83, {{1, 300}, {9, 400}});
  claimsTen[3] = 10;                          // D1 says 10 entries, the frame holds 2
  claimsTen.back() ^= 10 ^ 2;                 // check byte made right again
  Feed(claimsTen);
  EXPECT_EQ(Cell(1, kTouchColBaseline), L"300");
  EXPECT_EQ(g_touchBaselines[9], 0);
  // Numbers: n larger than the frame carries, and lists beyond the table.
  Feed(TouchTargetPeer::Reply(0x82, {200, 5, 6}));
  EXPECT_EQ(g_touchChannelNumbers[0], 5);
  EXPECT_EQ(g_touchChannelNumbers[2], 2);  // not carried: left as it was
  // 248 numbers with the count byte and the type make LEN 250, the largest the parser takes.
  Bytes many{248};
  for (int i = 0; i < 248; ++i) many.push_back(std::uint8_t(i));
  Feed(TouchTargetPeer::Reply(0x82, many));
  EXPECT_EQ(g_touchChannelNumbers[127], 127);
  EXPECT_EQ(list.GetItemText(23, 6), L"TP47");
  Feed(TouchTargetPeer::Reply(0x81, {200}));
  Feed(Values(0x83, {{100, 77}, {130, 88}}));  // beyond the table's 48 positions, beyond the 128 numbers
  EXPECT_EQ(g_touchBaselines[100], 77);
  EXPECT_EQ(g_touchBaselines[130], 0);
  // With 200 channels the mask is read as six bytes, 48 bits, one for each position of the table.
  Feed(TouchTargetPeer::Reply(0x88, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Label(47), kRed);
  EXPECT_EQ(g_touchKeyMaskDrawn, 0xFFFFFFFFFFFFull);
}

TEST_F(TouchLinkTest, KeyMaskWidthFollowsTheChannelCount) {
  // A target of 32 channels sends the mask in four bytes and one of 33 in six, high byte first.
  // Bit p belongs to position p, so 0x80000001 marks positions 31 and 0.
  Announce(32);
  Feed(TouchTargetPeer::Reply(0x88, {0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(g_touchKeyMask, 0x80000001ull);
  EXPECT_EQ(Label(0), kRed);
  EXPECT_EQ(Label(31), kRed);
  EXPECT_EQ(Label(1), kGreen);
  // A bit that goes from 1 to 0 paints its label green again.
  Feed(TouchTargetPeer::Reply(0x88, {0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Label(31), kGreen);
  EXPECT_EQ(Label(0), kRed);

  Announce(33);
  // Announce has painted the labels green again, so the record of what is drawn is set to match.
  g_touchKeyMaskDrawn = 0;
  Feed(TouchTargetPeer::Reply(0x88, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(g_touchKeyMask, 0x000100000002ull);
  EXPECT_EQ(Label(32), kRed);
  EXPECT_EQ(Label(1), kRed);
  EXPECT_EQ(Label(0), kGreen);
}

TEST_F(TouchLinkTest, ReferenceRowFollowsTheLastChannelRow) {
  // The row is (count + 1) / 2: nine channels end in row 4 with one half empty, so the reference
  // goes to row 5, the same as for ten.
  const struct {
    int count, row;
  } kRows[] = {{10, 5}, {9, 5}, {1, 1}, {46, 23}};
  for (const auto& r : kRows) {
    table->Clear();
    g_touchChannelCount = std::uint8_t(r.count);
    Feed(TouchTargetPeer::Reply(0x86, {0x0B, 0xB8}));  // 3000
    Feed(TouchTargetPeer::Reply(0x87, {0x0B, 0xAE}));  // 2990
    EXPECT_EQ(list.GetItemText(r.row, 0), L"TP_REF") << r.count;
    EXPECT_EQ(list.GetItemText(r.row, 1), L"2990") << r.count;
    EXPECT_EQ(list.GetItemText(r.row, 2), L"3000") << r.count;
    EXPECT_EQ(list.GetItemText(r.row, 3), L"10") << r.count;
    EXPECT_EQ(list.GetCellBackground(r.row, 0), kGreen);
    EXPECT_EQ(list.GetCellBackground(r.row, 2), kWhite);
  }
  // 0 and 65535 leave the row alone; a negative difference is not shown.
  Feed(TouchTargetPeer::Reply(0x86, {0x00, 0x00}));
  Feed(TouchTargetPeer::Reply(0x87, {0xFF, 0xFF}));
  EXPECT_EQ(list.GetItemText(23, 1), L"2990");
  EXPECT_EQ(list.GetItemText(23, 3), L"10");
  // The current value is written, but 3000 - 3010 would be negative, so the old difference stays.
  Feed(TouchTargetPeer::Reply(0x87, {0x0B, 0xC2}));  // 3010 > baseline
  EXPECT_EQ(list.GetItemText(23, 1), L"3010");
  EXPECT_EQ(list.GetItemText(23, 3), L"10");
  // 47 channels: the reference row would be row 24, past the table.
  table->Clear();
  g_touchChannelCount = 47;
  Feed(TouchTargetPeer::Reply(0x86, {0x0B, 0xB8}));
  for (int r = 0; r < 24; ++r) EXPECT_EQ(list.GetItemText(r, 0), L"") << r;
}

TEST_F(TouchLinkTest, AcknowledgementsByLinkStep) {
  // A d1 of 0 confirms the step and sets the flag to 1. Another value leaves the flag at 0 for the
  // board and unlink steps but gives 2 for the chip, which tells a refusal from silence. When idle
  // the reply changes nothing.
  const struct {
    std::uint8_t step, d1, flag;
    bool clearsDrawnMask;
  } kRows[] = {
      {TOUCH_APP_LINK_BOARD, 0, 1, true}, {TOUCH_APP_LINK_BOARD, 1, 0, false}, {TOUCH_APP_LINK_CHIP, 0, 1, false},
      {TOUCH_APP_LINK_CHIP, 1, 2, false}, {TOUCH_APP_UNLINK, 0, 1, false},     {TOUCH_APP_UNLINK, 3, 0, false},
      {TOUCH_APP_IDLE, 0, 0, false},
  };
  for (const auto& r : kRows) {
    TouchOpration = r.step;
    AckRecFlag = 0;
    g_touchKeyMaskDrawn = 5;
    Feed(TouchTargetPeer::Reply(0x80, {r.d1}));
    EXPECT_EQ(AckRecFlag, r.flag) << int(r.step) << " " << int(r.d1);
    EXPECT_EQ(g_touchKeyMaskDrawn, r.clearsDrawnMask ? 0u : 5u);
  }
}

TEST_F(TouchLinkTest, ThresholdRequestFrame) {
  // The frame holds position 3 and 300 as 0x01, 0x2C; its check byte is 0x04 ^ 0x03 ^ 0x03 ^ 0x01
  // ^ 0x2C = 0x29.
  const auto f = TouchThresholdFrame(3, 300);
  EXPECT_EQ(Bytes(f.begin(), f.end()), (Bytes{0x55, 0x04, 0x03, 0x03, 0x01, 0x2C, 0x29}));
}

}  // namespace
