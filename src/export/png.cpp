// The picture as PNG, by stb_image_write (Debian's libstb-dev, one header), which the tool and the
// page's WebAssembly module both compile: the same picture gives the same bytes in both. Its zlib
// stream is its own (fixed Huffman codes), so no compression library has to be built for the page.
//
// The same header carries a CRC-32, which the web build's zip takes (Crc32, checksum.h); the native
// build takes libdeflate's for both, which is several times as fast.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "common/subject_error.h"
#include "export/checksum.h"
#include "export/preview.h"

#ifdef VORTELL_LIBDEFLATE
#include <libdeflate.h>
#define STBIW_CRC32(buffer, len) vortell::Crc32({reinterpret_cast<const char*>(buffer), std::size_t(len)})
#endif
// Everything file-local; no stdio (the picture is written to memory). The library checks its
// allocations with STBIW_ASSERT, which a release build would compile away: a failed one throws.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ASSERT(x) ((x) ? void(0) : throw std::bad_alloc())
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vortell {

std::uint32_t Crc32(std::string_view bytes) {
#ifdef VORTELL_LIBDEFLATE
  return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
#else
  // stb's checksum takes an int's length; nothing in the web module's memory (2 GB) is longer.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  return stbiw__crc32(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<int>(bytes.size()));
#endif
}

namespace {

// No row filter, and the library's lowest compression level (5: how many earlier places each match
// is looked for at, times two). The picture is flat-shaded triangles over a background that changes
// only from row to row: runs of equal pixels that deflate finds unfiltered. Measured on the default
// 800x800 picture, which takes 11 ms to draw: drawn and encoded unfiltered at level 5, 26.5 ms and
// 163 kB; at the default level 8, 29 ms and 163 kB; with the library's choice of filter per row, 37
// to 42 ms and 193 to 196 kB. libpng, unfiltered at zlib's level 2, gave 147 kB in 15.6 ms: stb
// writes fixed Huffman codes only and looks for matches a byte at a time.
const bool g_png_settings = [] {
  stbi_write_force_png_filter = 0;
  stbi_write_png_compression_level = 5;
  return true;
}();

}  // namespace

std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options) {
  static_cast<void>(g_png_settings);
  const PreviewImage image = RenderPreview(mesh, options);
  int length = 0;
  unsigned char* png =
      stbi_write_png_to_mem(image.rgb.data(), image.width * 3, image.width, image.height, 3, &length);
  if (png == nullptr) throw SubjectError("png", "no memory to encode the picture");
  std::string bytes(reinterpret_cast<const char*>(png), static_cast<std::size_t>(length));
  std::free(png);
  return bytes;
}

}  // namespace vortell
