#pragma once
// The application profile: the stand-in for the registry key HKCU\Software\<company>\<application>.
// It is an INI file in the config folder, "<application>.profile.ini" (application = the executable's base name
// unless SetProfileKey names another). Every call reads (and a write rewrites, atomically) the file, so worker
// threads and a restarted program see the last write. Thread-safe. Section and key names are UTF-8.
#include <string>
#include <string_view>

namespace platform {

// The stand-in for CWinApp::SetRegistryKey: company is recorded (it is the config folder's own name, "ZEMRIK");
// application, when not empty, replaces the executable's base name.
void SetProfileKey(std::string_view company, std::string_view application = "");
// Full path of the profile file.
std::string ProfilePath();

// The stored integer (a decimal text, as atoi), or def when missing.
int GetProfileInt(std::string_view section, std::string_view key, int def);
// The writes return false, and leave the file as it is, when the existing file could not be read (other than
// "it does not exist") or is read-only, and when the new file could not be written.
bool WriteProfileInt(std::string_view section, std::string_view key, int value);
std::string GetProfileString(std::string_view section, std::string_view key, std::string_view def = "");
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);
// Wide forms (UTF-16 values) for UI code.
std::wstring GetProfileStringW(std::string_view section, std::string_view key, std::wstring_view def = L"");
bool WriteProfileStringW(std::string_view section, std::string_view key, std::wstring_view value);

}  // namespace platform
