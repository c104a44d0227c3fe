/*
 * Converts between port names, COM numbers, baud rates and list indexes, and rebuilds the port
 * list. FillPortNames does the larger job: it drops repeated names with the case-blind compare,
 * then passes just the filled front of the list to SortPortNames. No function keeps state between
 * calls, so the caller owns the list and its count.
 */
#include "engine/serial_link.h"

#include <algorithm>
#include <climits>
#include <cwctype>

namespace {

constexpr int kUiBauds[kUiBaudCount] = {600,    1200,   2400,   4800,   9600,   19200,  38400,  57600,
                                        115200, 128000, 230400, 256000, 460800, 921600, 1000000};

wchar_t FoldCase(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace

int ParseDecimalW(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long n = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    n = n * 10 + (text[i] - L'0');
    // The cap keeps long digit strings from overflowing n. It is one above INT_MAX so that
    // "-2147483648" stays exact, while "2147483648" is clamped to 2147483647 at the end.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

int PortNumberOfName(const std::wstring& name) { return name.size() > 3 ? ParseDecimalW(name.substr(3)) : 0; }

int BaudFromIndex(int index) { return index >= 0 && index < kUiBaudCount ? kUiBauds[index] : 0; }

int IndexFromBaud(int baud) {
  for (int i = 0; i < kUiBaudCount; ++i)
    if (kUiBauds[i] == baud) return i;
  return 0;
}

void SortPortNames(std::wstring* names, int count) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) {
      // Length decides before text, so "COM9" precedes "COM10"; a plain text compare would put
      // "COM10" first.
      const bool shorter = names[j].size() < names[i].size();
      const bool sameLengthGreater = names[j].size() == names[i].size() && names[i].compare(names[j]) > 0;
      if (shorter || sameLengthGreater) names[i].swap(names[j]);
    }
}

int FillPortNames(const std::vector<std::wstring>& found, std::vector<std::wstring>& names) {
  if (names.size() < static_cast<std::size_t>(kMaxPortNames)) names.resize(kMaxPortNames);
  // Just the first count slots are written below, so names from an earlier, longer list would
  // otherwise remain behind them.
  for (std::wstring& n : names) n.clear();
  int count = 0;
  for (const std::wstring& name : found) {
    if (count >= kMaxPortNames) break;
    // The search covers the slots filled so far; "com3" found after "COM3" is dropped and the
    // first spelling stays.
    const bool duplicate =
        std::any_of(names.begin(), names.begin() + count, [&](const std::wstring& n) { return EqualsNoCase(n, name); });
    if (duplicate) continue;
    names[static_cast<std::size_t>(count++)] = name;
  }
  SortPortNames(names.data(), count);
  return count;
}
