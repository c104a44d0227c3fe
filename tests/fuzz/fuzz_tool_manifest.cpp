// The self-update manifest over arbitrary text, then the checks a found release must pass before it is offered:
// an offered release always has an MD5 text and a file name that stays in the program folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ToolRelease release;
  ParseToolManifest(std::string(reinterpret_cast<const char*>(data), size), release);
  const ToolUpdateCheck check = CheckForToolUpdate(VersionNumber{0, 0, 0, 1}, [&](const std::string&) {
    return std::vector<std::uint8_t>(data, data + size);
  });
  if (check.status == ToolUpdateCheck::Status::kAvailable) {
    const std::string name = ReleaseFileName(check.release.path);
    if (!IsMd5Text(check.release.hash) || !IsSafeReleaseFileName(name)) __builtin_trap();
    if (name.find('/') != std::string::npos || name == "." || name == "..") __builtin_trap();
  }
  return 0;
}
