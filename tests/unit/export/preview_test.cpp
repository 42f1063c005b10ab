// The preview's options: the named views, the size a person may ask for, the picture and its PNG.
#include "export/preview.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/subject_error.h"

namespace vortell {
namespace {

TEST(PreviewView, NamedViewsAndNothingElse) {
  const struct {
    const char* name;
    double azimuth, elevation;
  } cases[] = {
      {"front", -90, 0},
      {"side", 0, 0},
      {"top", -90, 90},
      {"bottom", -90, -90},
  };
  for (const auto& c : cases) {
    const auto view = PreviewView(c.name);
    ASSERT_TRUE(view) << c.name;
    EXPECT_EQ(view->azimuth, c.azimuth) << c.name;
    EXPECT_EQ(view->elevation, c.elevation) << c.name;
    EXPECT_EQ(view->width, PreviewOptions{}.width) << c.name;
  }
  // The default picture is the "iso" view, which comes first for the help text and --view's default.
  const auto iso = PreviewView("iso");
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso->azimuth, PreviewOptions{}.azimuth);
  EXPECT_EQ(iso->elevation, PreviewOptions{}.elevation);
  EXPECT_EQ(PreviewViews().front().name, "iso");
  for (const char* name : {"", "Top", "under", "top "}) EXPECT_FALSE(PreviewView(name)) << '"' << name << '"';
}

TEST(ParsePreviewSize, WxHOrOneSideEachInRange) {
  using Size = std::pair<int, int>;
  const struct {
    const char* text;
    std::optional<Size> size;
  } cases[] = {
      {"16x16", Size{16, 16}},
      {"16384x16384", Size{16384, 16384}},
      {"64x48", Size{64, 48}},
      {"15x16", std::nullopt},
      {"16x15", std::nullopt},
      {"16385x16", std::nullopt},
      {"16x16385", std::nullopt},
      {"4294967312x16", std::nullopt},  // 2^32 + 16: no wrapping into range
      {"-16x16", std::nullopt},
      {"+16x16", std::nullopt},
      {" 16x16", std::nullopt},
      {"16X16", Size{16, 16}},  // in either letter case, as the tool and the page take it
      {"16x16x16", std::nullopt},
      {"16x", std::nullopt},
      {"x16", std::nullopt},
      {"", std::nullopt},
      // One side is a square.
      {"16", Size{16, 16}},
      {"800", Size{800, 800}},
      {"15", std::nullopt},
      {"16385", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePreviewSize(c.text), c.size) << '"' << c.text << '"';
}

// A triangle facing +Z and a right-angled one facing -Y: something to draw from every named view, and
// another outline from each side.
Mesh TwoTriangles() {
  Mesh mesh;
  mesh.vertices = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}};
  mesh.triangles = {{0, 1, 2}, {3, 4, 5}};
  return mesh;
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

TEST(RenderPreviewPng, APngOfTheAskedSize) {
  const Mesh mesh = TwoTriangles();
  for (const auto& [width, height] : {std::pair{16, 16}, std::pair{64, 48}, std::pair{17, 300}}) {
    PreviewOptions options;
    options.width = width, options.height = height;
    const std::string png = RenderPreviewPng(mesh, options);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");  // the first chunk: width, height, bit depth 8, colour type RGB
    EXPECT_EQ(BigEndian(png, 16), static_cast<std::uint32_t>(width));
    EXPECT_EQ(BigEndian(png, 20), static_cast<std::uint32_t>(height));
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
  }
  // The view turns the camera: the same shape from the top is another picture.
  EXPECT_TRUE(RenderPreviewPng(mesh, *PreviewView("top")) != RenderPreviewPng(mesh, *PreviewView("front")));
}

// The PNG's pixels as libpng reads them back, RGB.
std::vector<std::uint8_t> DecodePng(const std::string& bytes, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width), *height = static_cast<int>(image.height);
  return pixels;
}

// The picture drawn whole and the one encoded band by band are the same pixels, whatever the last
// band's height and the samples per pixel (3, 2 and 1 as the picture grows).
TEST(RenderPreview, PngHoldsTheRenderedPixels) {
  const Mesh mesh = TwoTriangles();
  for (const auto& [width, height] :
       {std::pair{17, 300}, std::pair{64, 48}, std::pair{2100, 20}, std::pair{4100, 16}}) {
    PreviewOptions options = *PreviewView("top");
    options.width = width, options.height = height;
    const PreviewImage image = RenderPreview(mesh, options);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.rgb.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // The top left corner is background (the light grey top of its gradient); the shape covers the
    // centre in another colour.
    EXPECT_EQ(std::vector<int>(image.rgb.begin(), image.rgb.begin() + 3), (std::vector<int>{237, 240, 245}));
    const std::ptrdiff_t centre = (std::ptrdiff_t{height / 2} * width + width / 2) * 3;
    EXPECT_NE(std::vector<int>(image.rgb.begin() + centre, image.rgb.begin() + centre + 3),
              (std::vector<int>{237, 240, 245}));
    int decoded_width = 0, decoded_height = 0;
    EXPECT_EQ(DecodePng(RenderPreviewPng(mesh, options), &decoded_width, &decoded_height), image.rgb)
        << width << "x" << height;
    EXPECT_EQ(decoded_width, width);
    EXPECT_EQ(decoded_height, height);
  }
}

// Pictures drawn at the same time on several threads (a batch uses every core) are the pictures drawn
// one after the other: the renderer keeps no state between calls.
TEST(RenderPreview, ThreadsDrawTheSamePictures) {
  const Mesh mesh = TwoTriangles();
  std::vector<PreviewImage> alone, together(PreviewViews().size());
  for (const auto& view : PreviewViews()) alone.push_back(RenderPreview(mesh, *PreviewView(view.name)));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < together.size(); ++k) {
    threads.emplace_back([&, k] { together[k] = RenderPreview(mesh, *PreviewView(PreviewViews()[k].name)); });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t k = 0; k < alone.size(); ++k)
    EXPECT_EQ(together[k].rgb, alone[k].rgb) << PreviewViews()[k].name;
}

TEST(RenderPreviewPng, RefusesSizesOutOfRange) {
  for (const auto& [width, height] : {std::pair{kMinPreviewSide - 1, 64}, std::pair{64, kMaxPreviewSide + 1},
                                      std::pair{0, 0}, std::pair{-64, 64}}) {
    PreviewOptions options;
    options.width = width, options.height = height;
    EXPECT_THROW(RenderPreviewPng(TwoTriangles(), options), SubjectError) << width << "x" << height;
    EXPECT_THROW(RenderPreview(TwoTriangles(), options), SubjectError) << width << "x" << height;
  }
}

}  // namespace
}  // namespace vortell
