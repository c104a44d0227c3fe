/*
 * Picks the settings folder from the first environment variable that is set and not empty, creates
 * it and returns its path.
 */
#include "platform/config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::string ConfigFolder() {
  std::string dir;
  if (const char* home = std::getenv("FLASHDESK_HOME"); home && *home) {
    dir = home;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    dir = std::string(xdg) + "/ZEMRIK";
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    dir = std::string(user) + "/.config/ZEMRIK";
  } else {
    dir = "/tmp/ZEMRIK";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  // A failure stays in ec and is not reported: the path is returned even when the folder could not
  // be made.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::string ConfigPath(const std::string& name) { return ConfigFolder() + "/" + name; }

}  // namespace platform
