/*
 * Keeps application settings in an INI file that is parsed afresh on each access; only the
 * application name stays in memory. The public functions take g_mutex, and the helpers ending in
 * Locked rely on the caller holding it. Integer and wide writes convert their value and pass it to
 * WriteProfileString, the one place that saves.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/config.h"
#include "platform/config_file.h"
#include "platform/debug.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::string g_application;  // guarded by g_mutex

std::string ExecutableBaseName() {
  char buf[PATH_MAX + 1] = {};
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "Flashdesk";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.empty() ? "Flashdesk" : base;
}

// The executable's name is looked up once, on first need, and then kept until SetProfileKey
// replaces it.
std::string PathLocked() {
  if (g_application.empty()) g_application = ExecutableBaseName();
  return ConfigPath(g_application + ".profile.ini");
}

IniFile LoadLocked() {
  IniFile ini;
  ini.Load(PathLocked());
  return ini;
}

}  // namespace

void SetProfileKey(std::string_view company, std::string_view application) {
  (void)company;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!application.empty()) g_application = std::string(application);
}

std::string ProfilePath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return PathLocked();
}

int GetProfileInt(std::string_view section, std::string_view key, int def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return LoadLocked().GetInt(section, key, def);
}

bool WriteProfileInt(std::string_view section, std::string_view key, int value) {
  // No lock here: WriteProfileString takes g_mutex, and locking a std::mutex twice in one thread
  // is undefined and typically hangs.
  return WriteProfileString(section, key, std::to_string(value));
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return LoadLocked().GetString(section, key, def);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
  // Held across read, change and save; otherwise two threads writing different keys could each
  // save a file without the other's change.
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string path = PathLocked();
  IniFile ini;
  std::string reason;
  // A file that exists but could not be read is never replaced by one that holds only this key.
  if (ini.Read(path, &reason) == IniFile::LoadResult::kUnreadable || !ConfigFileWritable(path, &reason)) {
    DebugOutput("profile: " + path + " is kept unchanged (" + reason + "); " + std::string(section) + "/" +
                std::string(key) + " is not stored\n");
    return false;
  }
  ini.Set(section, key, value);
  if (ini.Save(path)) return true;
  DebugOutput("profile: cannot write " + path + "\n");
  return false;
}

std::wstring GetProfileStringW(std::string_view section, std::string_view key, std::wstring_view def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // def stands in only when Get finds no value.
  const auto v = LoadLocked().Get(section, key);
  return v ? Utf8ToWide(*v) : std::wstring(def);
}

bool WriteProfileStringW(std::string_view section, std::string_view key, std::wstring_view value) {
  return WriteProfileString(section, key, WideToUtf8(value));
}

}  // namespace platform
