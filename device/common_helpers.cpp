/*
 * Stateless text, path and port-list helpers. The narrow and wide affix tests share templates that
 * fold case themselves, so the C locale has no influence on them, while ToLowerCopy does follow
 * it. The path helpers build on ReadLinkTarget, whose empty result passes unchanged through
 * GetModulePath and GetModuleDir.
 */
#include "device/common_helpers.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "platform/debug.h"
#include "platform/port_catalogue.h"
#include "platform/strings.h"
#include "platform/text.h"

namespace {

template <class Ch>
Ch Lower(Ch c) {
  // Touches only 'A' to 'Z', so the bytes of multi-byte UTF-8 characters stay as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<Ch>(c - 'A' + 'a') : c;
}

template <class View>
bool StartsNoCase(View text, View prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

template <class View>
bool EndsNoCase(View text, View suffix) {
  if (suffix.empty()) return true;
  // The last occurrence of the suffix (compared in lower case) must end the text.
  std::basic_string<typename View::value_type> t(text), s(suffix);
  for (auto& c : t) c = Lower(c);
  for (auto& c : s) c = Lower(c);
  const size_t pos = t.rfind(s);
  // "fw.HEX" with ".hex" is found at 2, which equals 6 - 4. A suffix longer than the text gives
  // npos, which ends the test before the subtraction could wrap.
  return pos != decltype(t)::npos && pos == t.size() - s.size();
}

}  // namespace

std::string CStringToStdString(const std::wstring& text) { return platform::WideToUtf8(text); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) { return StartsNoCase(text, prefix); }
bool EndsWithNoCase(std::string_view text, std::string_view suffix) { return EndsNoCase(text, suffix); }
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) { return StartsNoCase(text, prefix); }
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) { return EndsNoCase(text, suffix); }

void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(delimiters, start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    // "a,,b" split at ',' gives "a" and "b": the second comma is found at start itself, and the
    // empty piece is left out. What out held before is kept.
    if (stop > start) out.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
}

std::string LoadStdString(unsigned id) { return platform::WideToUtf8(platform::LoadResString(id)); }
std::wstring LoadCString(unsigned id) { return platform::LoadResString(id); }

void DebugPrintf(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // Negative means a formatting error. A cut text gives a count of 4096 or more but still ends in
  // a zero, so it is sent.
  if (n < 0) return;
  platform::DebugOutput(buf);
}

std::string ToLowerCopy(const std::string& text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, which a signed char can have for
  // bytes above 0x7F.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ReadLinkTarget(const std::string& link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // A full buffer may hold a cut path: a wrong path is worse than none (callers delete and start files by it).
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  // readlink adds no terminating zero, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetModulePath() { return ReadLinkTarget("/proc/self/exe"); }

std::string ModuleDirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetModuleDir() { return ModuleDirOf(GetModulePath()); }

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> out;
  for (const platform::ComPort& p : platform::ListComPorts()) {
    bool dup = false;
    for (const auto& s : out) dup = dup || s == p.name;
    if (!dup) out.push_back(p.name);
  }
  return out;
}
