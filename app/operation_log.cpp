/*
 * Turns printf-style log calls into coloured lines in a rich-edit view. VLogPrintf formats the
 * text, takes the calling thread's colour flag and hands both to WriteLogLine, which appends
 * directly on the UI thread or posts the line to the view's owner window. A helper for the
 * clipboard form of a checksum stands apart from this path.
 */
#include "app/operation_log.h"

#include <cctype>
#include <cstdio>

#include "platform/text.h"

std::string FormatLogText(const char* format, va_list args) {
  char buffer[kLogLineMax + 1];
  // vsnprintf returns the length the whole text would have had, so n above kLogLineMax means the
  // text was cut. A negative n is a formatting error and gives an empty string.
  const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n <= 0) return std::string();
  std::size_t length = static_cast<std::size_t>(n) < kLogLineMax ? static_cast<std::size_t>(n) : kLogLineMax;
  if (static_cast<std::size_t>(n) > kLogLineMax) {
    // Cut before a UTF-8 sequence that does not fit whole.
    std::size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(buffer[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      // Example: the 2047 kept bytes end in E4 B8, the start of a three-byte character. start
      // stops at 2046, the lead is at 2045, need is 3 but only 2 bytes are there, so length
      // becomes 2045.
      const unsigned char lead = static_cast<unsigned char>(buffer[start - 1]);
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length - (start - 1) < need) length = start - 1;
    }
  }
  return std::string(buffer, length);
}

std::optional<ui::Color> LogColorForFlag(int flag) {
  if (flag == 0) return kLogColorNormal;
  if (flag == 1) return kLogColorError;
  return std::nullopt;
}

void WriteLogLine(CRichEditCtrlEx& view, const std::string& text, int flag) {
  const std::optional<ui::Color> color = LogColorForFlag(flag);
  if (!color) return;
  std::wstring line = platform::Utf8ToWide(text);
  if (std::this_thread::get_id() == view.UiThread()) {
    view.AppendLogLine(line, *color);
  } else if (ui::Window* owner = view.GetOwner()) {
    // The posted call keeps a pointer to the view, so the view must outlive it. Without an owner
    // window there is nowhere to post and the line is dropped.
    CRichEditCtrlEx* target = &view;
    owner->Post([target, line = std::move(line), c = *color] { target->AppendLogLine(line, c); });
  }
}

void VLogPrintf(CRichEditCtrlEx& view, const char* format, va_list args) {
  const std::string text = FormatLogText(format, args);
  const int flag = g_logLineColor;
  // Reset before writing, so that a suppressed line uses up the flag too.
  g_logLineColor = 0;
  WriteLogLine(view, text, flag);
}

std::wstring ChecksumClipboardText(std::uint32_t checksum) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.8x", static_cast<unsigned>(checksum));
  std::wstring text;
  for (const char* p = buffer; *p; ++p) text.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(*p))));
  return text;
}
