/*
 * Turns channel positions and values into text and colours in the cells of the channel table. The
 * channel writers find their cell through TouchCellRow and TouchCellColumn, while the reference
 * writers work out a row from the last channel's index. Key labels are recoloured by difference,
 * which relies on g_touchKeyMaskDrawn matching the colours on screen.
 */
#include "panels/touch_link.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr ui::Color kTableGrey = 0xB2B2B2;
constexpr int kTouchTableColumns = 11;
constexpr int kSpacerColumn = 5;
constexpr int kRefValueLimit = 65535;

// A number's decimal digits: std::to_wstring goes through the C library's wide printf, a good part of the cost
// of a table of live values.
std::wstring Decimal(int value) {
  char digits[16];
  // The 11 characters of the longest 32-bit int fit, so the error code needs no test.
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::wstring(static_cast<const char*>(digits), end);
}

}  // namespace

// --- cell writers ---

void TouchTable::TouchInitChannelRow(int position, int number) {
  if (position < 0 || position >= kTouchTablePositions) return;
  const int row = TouchCellRow(position);
  list_.SetItemText(row, TouchCellColumn(position, kTouchColChannel), L"TP" + std::to_wstring(number));
  for (int kind = kTouchColCurrent; kind <= kTouchColThreshold; ++kind) {
    list_.SetItemText(row, TouchCellColumn(position, kind), L"0");
    list_.SetItemColor(row, TouchCellColumn(position, kind), kTouchValueColor);
  }
  if (position % 2 == 0) list_.SetItemText(row, kSpacerColumn, L"    ");
  list_.SetItemColor(row, TouchCellColumn(position, kTouchColChannel), kTouchKeyIdleColor);
  list_.SetItemEdit(row, TouchCellColumn(position, kTouchColThreshold));
  list_.SetGridLines(true);
}

void TouchTable::Show(int position, int kind, int value) {
  if (position < 0 || position >= kTouchTablePositions) return;
  list_.SetItemText(TouchCellRow(position), TouchCellColumn(position, kind), Decimal(value));
}

void TouchTable::ShowRef(int n, int column, int value) {
  // A rejected value changes no cell, so the row keeps the text of the last accepted one.
  if (value <= 0 || value == kRefValueLimit) return;
  // With 8 channels n is 7, and 7 / 2 + 1 gives row 4.
  const int row = n / 2 + 1;  // toward zero: with no channel (n = -1) row 1
  if (row < 0 || row >= kTouchTableRows) return;
  list_.SetItemText(row, kTouchColChannel, L"TP_REF");
  list_.SetItemText(row, column, Decimal(value));
  list_.SetItemColor(row, kTouchColChannel, kTouchKeyIdleColor);
  for (int c = kTouchColCurrent; c <= kTouchColDiffer; ++c) list_.SetItemColor(row, c, kTouchValueColor);
}

void TouchTable::TouchShowKeyStates(std::uint32_t low, std::uint32_t high) {
  // Bit i belongs to position i: low covers 0 to 31 and high 32 to 63.
  const std::uint64_t mask = std::uint64_t(high) << 32 | low;
  if (mask == g_touchKeyMaskDrawn) return;
  // Bits past the channel count have no label to recolour, though they are still stored in the
  // drawn mask.
  const int positions = std::min<int>(g_touchChannelCount, kTouchTablePositions);
  const std::uint64_t changed = mask ^ g_touchKeyMaskDrawn;
  for (int i = 0; i < positions; ++i) {
    const std::uint64_t bit = std::uint64_t(1) << i;
    if ((changed & bit) == 0) continue;
    list_.SetItemColor(TouchCellRow(i), TouchCellColumn(i, kTouchColChannel),
                       (mask & bit) != 0 ? kTouchKeyTouchedColor : kTouchKeyIdleColor);
  }
  list_.SetGridLines(true);
  list_.ShowWindow(true);
  g_touchKeyMaskDrawn = mask;
}

void TouchTable::Clear() {
  for (int r = 0; r < kTouchTableRows; ++r)
    for (int c = 0; c < kTouchTableColumns; ++c) {
      list_.SetItemColor(r, c, kTableGrey);
      list_.SetItemText(r, c, L"");
    }
  list_.SetGridLines(true);
}
