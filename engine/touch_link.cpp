/*
 * Collects serial replies byte by byte, checks them and spreads their contents over the
 * program-wide touch tables and the channel table on screen. TouchParseRxByte moves g_touchRxFrame
 * through its states; once it returns 4, TouchHandleFrame can read that same frame, and must do so
 * before the next one overwrites it. The channel count and channel numbers have to arrive before
 * the values, because values come by position and are stored by channel number. Values, key masks
 * and byte replies are taken only while g_touchSerialRunning is 1.
 */
#include "engine/touch_link.h"

#include <algorithm>

std::uint8_t TouchOpration = TOUCH_APP_IDLE;
// The dispatcher sets this to 1 or 2 but does not return it to 0, so whoever waits for an
// acknowledgement has to clear it first.
std::uint8_t AckRecFlag = 0;
std::uint8_t g_touchChannelCount = 0;
std::array<std::uint8_t, kTouchMaxPositions> g_touchChannelNumbers{};
// Indexed by channel number, which is one byte, so 256 slots cover every possible number.
std::array<int, 256> g_touchBaselines{}, g_touchCurrents{}, g_touchThresholds{};
int g_touchRefBaseline = 0, g_touchRefCurrent = 0;
std::uint64_t g_touchKeyMask = 0, g_touchKeyMaskDrawn = 0;
std::uint8_t g_touchLastByteReply = 0;
int g_touchSerialRunning = 0;
TouchRxFrame g_touchRxFrame;

namespace {

// Returns 0 so that the parser can drop a frame and report it in one statement. Clearing the type
// also makes a dispatch after a drop do nothing, as no case handles type 0.
int Drop() {
  g_touchRxFrame.state = 0;
  g_touchRxFrame.type = 0;
  g_touchRxFrame.length = 0;
  g_touchRxFrame.taken = 0;
  g_touchRxFrame.xorSum = 0;
  return 0;
}

// Data byte i (from 1) of the current frame; 0 past what the frame carries.
int D(int i) {
  return i >= 1 && i <= g_touchRxFrame.DataCount() ? g_touchRxFrame.bytes[static_cast<std::size_t>(i)] : 0;
}

// Replies 0x83-0x85: D1 entries of (position, value high, value low), bounded by the frame's data.
void TakeChannelValues(TouchTableCells& table, std::uint8_t type) {
  // The entry count the target claims is limited to the whole triples received: LEN 8 carries 7
  // data bytes, and the 6 after D1 make at most 2 entries.
  const int entries = std::min(D(1), (g_touchRxFrame.DataCount() - 1) / 3);
  for (int e = 0; e < entries; ++e) {
    const int p = D(2 + 3 * e);
    const int v = D(3 + 3 * e) << 8 | D(4 + 3 * e);
    // A position without a known channel is skipped alone; the remaining entries are still taken.
    if (p >= g_touchChannelCount || p >= int(kTouchMaxPositions)) continue;
    const std::uint8_t c = g_touchChannelNumbers[p];
    auto& store = type == kTouchReplyBaselines ? g_touchBaselines
                  : type == kTouchReplyCurrents ? g_touchCurrents
                                                : g_touchThresholds;
    store[c] = v;
    const int limit = std::min<int>(g_touchChannelCount, kTouchMaxPositions);
    // The cell is the first position holding this channel number, so positions that share a number
    // also share one cell. The search always succeeds, since p itself is within the limit.
    const int cell = int(std::find(g_touchChannelNumbers.begin(), g_touchChannelNumbers.begin() + limit, c) -
                         g_touchChannelNumbers.begin());
    if (type == kTouchReplyThresholds) {
      table.TouchShowThreshold(cell, v);
      continue;
    }
    if (type == kTouchReplyBaselines)
      table.TouchShowBaseline(cell, v);
    else
      table.TouchShowCurrent(cell, v);
    // Either reply refreshes the difference, using the last stored value of the other kind, which
    // is 0 until one has arrived.
    table.TouchShowDiffer(cell, g_touchBaselines[c] - g_touchCurrents[c]);
  }
}

}  // namespace

// Position 2 with threshold 300 (0x012C) gives 55 04 03 02 01 2C 28; the check byte leaves out the
// 0x55 header.
std::array<std::uint8_t, 7> TouchThresholdFrame(std::uint8_t position, std::uint16_t threshold) {
  const std::uint8_t hi = std::uint8_t(threshold >> 8), lo = std::uint8_t(threshold);
  return {0x55, 0x04, 0x03, position, hi, lo, std::uint8_t(0x04 ^ 0x03 ^ position ^ hi ^ lo)};
}

void TouchResetRxFrame() { Drop(); }

// For AA 02 80 00 82 the calls return 1, 2, 3, 3 and 4: header, length, type, the single data
// byte, then the check byte 02 ^ 80 ^ 00 = 82. A caller has to offer each byte as it arrives,
// because a skipped index drops the frame.
int TouchParseRxByte(const std::uint8_t* buffer, std::uint32_t count) {
  TouchRxFrame& f = g_touchRxFrame;
  if (count == 0 || buffer[0] != kTouchReplyHeader) return Drop();
  // The newest byte must be the frame byte the state waits for (a collection left over from an earlier
  // session is not continued).
  const std::uint32_t expected = f.state <= 2 ? f.state : std::uint32_t(f.taken) + 2;
  if (count - 1 != expected) return Drop();
  const std::uint8_t byte = buffer[count - 1];
  switch (f.state) {
    case 0:
      f.state = 1;
      f.xorSum = 0;
      return 1;
    case 1:
      // The limit keeps taken within its 8 bits and the data within the 256 slots of bytes.
      if (byte > kTouchReplyMaxLength) return Drop();
      f.length = byte;
      f.xorSum ^= byte;
      f.state = 2;
      return 2;
    case 2:
      if (byte < kTouchReplyFirstType || byte > kTouchReplyLastType) return Drop();
      f.type = byte;
      f.xorSum ^= byte;
      f.state = 3;
      // Counting starts at 1 because the type is part of LEN, and because slot 0 is kept for the
      // check byte.
      f.taken = 1;
      return 3;
    case 3:
      f.bytes[f.taken] = byte;
      f.xorSum ^= byte;
      ++f.taken;
      // Tested after storing, so even LEN 1 takes one data byte, in agreement with DataCount.
      if (f.taken >= f.length) {
        f.state = 4;
        return 3;
      }
      return 2;
    case 4: {
      f.bytes[0] = byte;
      // Only the state is reset here; type, length and data stay in place for TouchHandleFrame.
      f.state = 0;
      if (byte == f.xorSum) return 4;
      return Drop();
    }
    default:
      return Drop();
  }
}

void TouchHandleFrame(TouchTableCells& table) {
  const bool running = g_touchSerialRunning == 1;
  const int count = g_touchChannelCount;
  switch (g_touchRxFrame.type) {
    case kTouchReplyAck:
      if (D(1) == 0) {
        if (TouchOpration == TOUCH_APP_LINK_BOARD) {
          AckRecFlag = 1;
          g_touchKeyMaskDrawn = 0;
        } else if (TouchOpration == TOUCH_APP_LINK_CHIP || TouchOpration == TOUCH_APP_UNLINK) {
          AckRecFlag = 1;
        }
      } else if (TouchOpration == TOUCH_APP_LINK_CHIP) {
        // A refusal is recorded only while linking the chip; in the other steps AckRecFlag keeps
        // its value.
        AckRecFlag = 2;
      }
      break;
    case kTouchReplyCount:
      g_touchChannelCount = std::uint8_t(D(1));
      break;
    case kTouchReplyNumbers: {
      // Limited by the claimed count, the bytes received and the table size, so a short frame
      // cannot fill rows with made-up zeros.
      const int n = std::min({D(1), g_touchRxFrame.DataCount() - 1, int(kTouchMaxPositions)});
      for (int i = 0; i < n; ++i) {
        g_touchChannelNumbers[i] = std::uint8_t(D(2 + i));
        table.TouchInitChannelRow(i, g_touchChannelNumbers[i]);
      }
      break;
    }
    case kTouchReplyBaselines:
    case kTouchReplyCurrents:
    case kTouchReplyThresholds:
      if (running && D(1) > 0) TakeChannelValues(table, g_touchRxFrame.type);
      break;
    case kTouchReplyRefBaseline:
      if (!running) break;
      g_touchRefBaseline = D(1) << 8 | D(2);
      table.TouchShowRefBaseline(count - 1, g_touchRefBaseline);
      table.TouchShowRefDiffer(count - 1, g_touchRefBaseline - g_touchRefCurrent);
      break;
    case kTouchReplyRefCurrent:
      if (!running) break;
      g_touchRefCurrent = D(1) << 8 | D(2);
      table.TouchShowRefCurrent(count - 1, g_touchRefCurrent);
      table.TouchShowRefDiffer(count - 1, g_touchRefBaseline - g_touchRefCurrent);
      break;
    case kTouchReplyKeyMask: {
      if (!running) break;
      std::uint64_t mask = 0;
      const int bytes = count <= 32 ? 4 : 6;
      // The first byte ends up highest: 00 00 00 05 gives mask 5. With six bytes, the last four
      // form the low word and the first two the high word.
      for (int i = 1; i <= bytes; ++i) mask = mask << 8 | std::uint64_t(D(i));
      g_touchKeyMask = mask;
      table.TouchShowKeyStates(std::uint32_t(mask), std::uint32_t(mask >> 32));
      break;
    }
    case 0x89:
    case 0x8A:
      if (running) g_touchLastByteReply = std::uint8_t(D(1));
      break;
    default:
      break;
  }
}

