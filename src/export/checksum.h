// The CRC-32 of zip entries and PNG chunks (the one of zlib and ISO 3309): libdeflate's in the native
// build, the one stb_image_write carries in the web build (defined in png.cpp); the same number.
#pragma once

#include <cstdint>
#include <string_view>

namespace vortell {

std::uint32_t Crc32(std::string_view bytes);

}  // namespace vortell
