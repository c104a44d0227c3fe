#pragma once
// Free helpers used throughout the program: text conversion, case-insensitive affix tests, splitting, string-table
// texts in the calling thread's UI language, the developer trace, the program's own path, and the serial-port
// list. They keep no state. Narrow strings are UTF-8; wide strings are the UI's std::wstring.
#include <string>
#include <string_view>
#include <vector>

// Wide to narrow (UTF-8).
std::string CStringToStdString(const std::wstring& text);

// Case-insensitive (ASCII letters) affix tests. An empty affix gives true. StartsWithNoCase is false when the text is
// shorter than the prefix; EndsWithNoCase is true when the last occurrence of the suffix ends the text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix);

// Appends to out every non-empty piece of text between characters of delimiters.
void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

// String-table text of id in the thread's UI language; "" when the table has no such id.
std::string LoadStdString(unsigned id);
std::wstring LoadCString(unsigned id);

// Formats a developer trace (at most 4095 characters; longer texts are cut) for the debug sink.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copy with every byte passed through the C library's tolower (ASCII letters in the C locale).
std::string ToLowerCopy(const std::string& text);

// Full path of the running program (from /proc/self/exe); "" when it cannot be read whole (never a cut path).
std::string GetModulePath();
// The target of the symbolic link at link; "" when it cannot be read or is longer than PATH_MAX - 1 bytes.
std::string ReadLinkTarget(const std::string& link);
// GetModulePath up to, not including, its last '/'; the whole path when it has none.
std::string GetModuleDir();
std::string ModuleDirOf(const std::string& path);

// Names ("COMn") of the serial ports of the port catalogue, in its order, without exact duplicates.
std::vector<std::string> ListSerialPorts();
