#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include "common/subject_error.h"
#include "export/preview.h"

namespace vortell {
namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// Writes a width x height RGB picture whose row y `row(y)` gives, called for each row in order.
// libpng reports errors by a long jump back here: nothing with a destructor lives in this frame after
// setjmp, and `row` returns before libpng is called again, so the jump leaves only libpng's frames.
template <typename RowSource>
bool WritePng(int width, int height, RowSource& row, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  // No row filter, fast compression. The picture is flat-shaded triangles over a background that
  // changes only from row to row: runs of equal pixels that deflate finds unfiltered. Measured on the
  // default 800x800 picture: libpng's adaptive filters took longer than drawing the picture and gave
  // 166 kB; unfiltered, level 2 gives 147 kB (level 3: 143 kB, a little slower; level 1: 153 kB and no
  // faster).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 2);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

template <typename RowSource>
std::string Encode(int width, int height, RowSource& row) {
  std::string bytes;
  if (!WritePng(width, height, row, bytes)) throw SubjectError("png", "cannot encode the picture");
  return bytes;
}

}  // namespace

std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options) {
  PreviewBands bands(mesh, options);
  const std::size_t row_bytes = static_cast<std::size_t>(options.width) * 3;
  std::vector<std::uint8_t> band(row_bytes * PreviewBands::kRows);
  auto row = [&](int y) {
    if (y % PreviewBands::kRows == 0) bands.Draw(y, band.data());
    return band.data() + static_cast<std::size_t>(y % PreviewBands::kRows) * row_bytes;
  };
  return Encode(options.width, options.height, row);
}

}  // namespace vortell
