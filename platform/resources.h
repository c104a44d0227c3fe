#pragma once
#include <optional>
#include <string_view>

namespace platform {

// The bytes of the embedded file res/<name> (name '/' separated), or nullopt.
// The view stays valid for the life of the program and is followed by a zero byte.
std::optional<std::string_view> ResourceData(std::string_view name);

}  // namespace platform
