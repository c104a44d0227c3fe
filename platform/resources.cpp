/*
 * Finds an embedded file by scanning the table for an exact, case-sensitive name and returns a
 * view into its bytes, without copying.
 */
#include "platform/resources.h"

#include "res/embedded.h"

namespace platform {

std::optional<std::string_view> ResourceData(std::string_view name) {
  std::size_t count = 0;
  const EmbeddedFile* files = EmbeddedFiles(&count);
  for (std::size_t i = 0; i < count; ++i) {
    if (name == files[i].name) return std::string_view(reinterpret_cast<const char*>(files[i].data), files[i].size);
  }
  return std::nullopt;
}

}  // namespace platform
