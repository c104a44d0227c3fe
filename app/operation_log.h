#pragma once
// The operation log's line rules, shared by CFlashdeskDlg::LogPrintf and the engines' log seams.
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "app/rich_edit_ctrl_ex.h"
#include "panels/panel_host.h"

// The colour of the calling thread's next log line is g_logLineColor (panels/panel_host.h): 0 normal (green),
// 1 error (red), any other value suppresses the line. One-shot: every log call resets it to 0. Per thread, so a
// worker's setting never colours another thread's line.

// The longest line in bytes (UTF-8) after formatting; longer lines are cut at a character boundary.
inline constexpr std::size_t kLogLineMax = 2047;

// printf formatting into at most kLogLineMax bytes.
std::string FormatLogText(const char* format, va_list args);
// The colour that a flag value selects; nullopt for a suppressed line.
std::optional<ui::Color> LogColorForFlag(int flag);
// Appends text (UTF-8) to view as a log line in the colour of flag. On the view's UI thread at once; from
// another thread the line (with its colour) is posted, so lines of one thread keep their order.
void WriteLogLine(CRichEditCtrlEx& view, const std::string& text, int flag);
// Formats, takes and resets the calling thread's g_logLineColor, and writes the line.
void VLogPrintf(CRichEditCtrlEx& view, const char* format, va_list args);

// The checksum as the clipboard gets it: "%.8x" in upper case, for example 000012AB.
std::wstring ChecksumClipboardText(std::uint32_t checksum);
