#pragma once
// The touch link's frames, program-wide channel tables, reply parser and the dispatcher that decodes replies
// into the channel table's cells. No widgets; UI thread only.
//
// Requests (host to target): 0x55, LEN (bytes after it less the check byte), command, LEN - 1 data bytes,
// XOR of LEN, command and data. Replies (target to host): 0xAA, LEN, TYPE, data, XOR of LEN, TYPE and data;
// a reply carries LEN - 1 data bytes but at least one. 16-bit values in replies are big-endian.
//
// Table layout: position i lies in row i / 2, even positions in columns 0-4, odd ones in 6-10 (Channel,
// Current, Baseline, Differ, Threshold); column 5 is a spacer. The reference row follows the last channel row.
#include <array>
#include <cstdint>
#include <cstddef>

// TouchOpration: the pending step of the serial touch link.
inline constexpr std::uint8_t TOUCH_APP_IDLE = 0;
inline constexpr std::uint8_t TOUCH_APP_LINK_BOARD = 1;
inline constexpr std::uint8_t TOUCH_APP_LINK_CHIP = 2;
inline constexpr std::uint8_t TOUCH_APP_UNLINK = 3;

extern std::uint8_t TouchOpration;

// --- request frames ---
inline constexpr std::uint8_t TOUCH_FRAME_CONNECT[4] = {0x55, 0x01, 0x11, 0x10};
inline constexpr std::uint8_t TOUCH_FRAME_RUN[4] = {0x55, 0x01, 0x04, 0x05};
inline constexpr std::uint8_t TOUCH_FRAME_STOP[4] = {0x55, 0x01, 0x05, 0x04};
inline constexpr std::uint8_t TOUCH_FRAME_POLL[4] = {0x55, 0x01, 0x0A, 0x0B};
// 55 04 03 POS THH THL CHK.
std::array<std::uint8_t, 7> TouchThresholdFrame(std::uint8_t position, std::uint16_t threshold);

// --- reply types ---
inline constexpr std::uint8_t kTouchReplyHeader = 0xAA;
inline constexpr std::uint8_t kTouchReplyMaxLength = 250;
inline constexpr std::uint8_t kTouchReplyAck = 0x80;          // D1 0 positive, other negative
inline constexpr std::uint8_t kTouchReplyCount = 0x81;        // D1 channel count
inline constexpr std::uint8_t kTouchReplyNumbers = 0x82;      // D1 n, n channel numbers
inline constexpr std::uint8_t kTouchReplyBaselines = 0x83;    // D1 n, n x (position, value high, value low)
inline constexpr std::uint8_t kTouchReplyCurrents = 0x84;     // as 0x83
inline constexpr std::uint8_t kTouchReplyThresholds = 0x85;   // as 0x83
inline constexpr std::uint8_t kTouchReplyRefBaseline = 0x86;  // D1 high, D2 low
inline constexpr std::uint8_t kTouchReplyRefCurrent = 0x87;   // D1 high, D2 low
inline constexpr std::uint8_t kTouchReplyKeyMask = 0x88;      // 4 bytes up to 32 channels, else 6 (D1 high)
inline constexpr std::uint8_t kTouchReplyFirstType = 0x80, kTouchReplyLastType = 0xA0;

// --- table geometry ---
inline constexpr int kTouchTableRows = 24;
inline constexpr int kTouchTablePositions = 2 * kTouchTableRows;
inline constexpr std::size_t kTouchMaxPositions = 128;  // g_touchChannelNumbers
enum TouchColumn { kTouchColChannel = 0, kTouchColCurrent, kTouchColBaseline, kTouchColDiffer, kTouchColThreshold };
// Column of a position's cell (kind one of TouchColumn) and its row.
inline int TouchCellColumn(int position, int kind) { return (position % 2) * 6 + kind; }
inline int TouchCellRow(int position) { return position / 2; }

// --- program-wide state of the serial road (the USB road sets the channel count and the drawn mask too) ---
extern std::uint8_t AckRecFlag;  // 0 none, 1 positive, 2 negative acknowledgement
extern std::uint8_t g_touchChannelCount;
extern std::array<std::uint8_t, kTouchMaxPositions> g_touchChannelNumbers;
extern std::array<int, 256> g_touchBaselines, g_touchCurrents, g_touchThresholds;  // by channel number
extern int g_touchRefBaseline, g_touchRefCurrent;
extern std::uint64_t g_touchKeyMask, g_touchKeyMaskDrawn;
extern std::uint8_t g_touchLastByteReply;  // D1 of replies 0x89 and 0x8A
extern int g_touchSerialRunning;          // the target runs (values, keys and byte replies are taken)

struct TouchRxFrame {
  std::uint8_t state = 0;  // 0 header, 1 length, 2 type, 3 data, 4 check byte
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t taken = 0;
  std::uint8_t xorSum = 0;
  std::array<std::uint8_t, 256> bytes{};  // slot 0 the check byte, data bytes from slot 1
  // Data bytes the frame carries (at least one).
  int DataCount() const { return length > 2 ? length - 1 : 1; }
};
extern TouchRxFrame g_touchRxFrame;

// Takes buffer[count - 1], frame byte count - 1 (a frame always starts at buffer index 0).
// 0: frame dropped (collect from index 0 again), 1-3: in progress, 4: complete with a good check byte.
int TouchParseRxByte(const std::uint8_t* buffer, std::uint32_t count);

// Puts the serial touch-frame parser into its idle state.
void TouchResetRxFrame();

// What the dispatcher writes into the channel table. Positions outside the table and reference rows past its
// end are ignored by the writers.
class TouchTableCells {
 public:
  virtual ~TouchTableCells() = default;
  virtual void TouchInitChannelRow(int position, int number) = 0;
  virtual void TouchShowCurrent(int position, int value) = 0;
  virtual void TouchShowBaseline(int position, int value) = 0;
  virtual void TouchShowDiffer(int position, int value) = 0;
  virtual void TouchShowThreshold(int position, int value) = 0;
  // n: channel count - 1.
  virtual void TouchShowRefCurrent(int n, int value) = 0;
  virtual void TouchShowRefBaseline(int n, int value) = 0;
  virtual void TouchShowRefDiffer(int n, int value) = 0;
  virtual void TouchShowKeyStates(std::uint32_t low, std::uint32_t high) = 0;
};

// Dispatches g_touchRxFrame by type. running: g_touchSerialRunning.
void TouchHandleFrame(TouchTableCells& table);
