// The files of assets/ that the program carries inside itself.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {

// The bytes of an embedded file, or an empty span when there is none by that name.
std::span<const std::uint8_t> Embedded(std::string_view name);

}  // namespace assets
