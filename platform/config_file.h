#pragma once
// Reading the small files of the config folder (profile, INI files, port lists) safely: the file must be a
// regular file (a FIFO, device or folder there is refused at once, without blocking) and at most maxSize bytes.
#include <cstddef>
#include <string>

namespace platform {

enum class ConfigReadStatus {
  kOk,
  kMissing,  // the file (or its folder) does not exist
  kRefused,  // exists but cannot be read: no permission, not a regular file, too large, read error
};

struct ConfigRead {
  ConfigReadStatus status = ConfigReadStatus::kMissing;
  std::string text;    // the contents when kOk
  std::string reason;  // the system's reason when kRefused
};

ConfigRead ReadConfigFile(const std::string& path, std::size_t maxSize);

// Whether an existing file may be replaced by a write: false for a file without write permission (for this
// user, or for anybody) and for one that is not a regular file, so that it is kept as it is. true when path
// does not exist.
bool ConfigFileWritable(const std::string& path, std::string* reason = nullptr);

}  // namespace platform
