#pragma once
#include <string>

namespace platform {

// The folder of the program's settings: $FLASHDESK_HOME if set, else $XDG_CONFIG_HOME/ZEMRIK,
// else ~/.config/ZEMRIK. Created on first use. UTF-8 path without a trailing '/'.
std::string ConfigFolder();

// ConfigFolder() + "/" + name.
std::string ConfigPath(const std::string& name);

}  // namespace platform
