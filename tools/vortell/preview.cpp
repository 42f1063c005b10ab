/*
 * Renders a mesh to PNG bytes in one pass over whole-picture buffers. Vertices are turned into the
 * camera's frame and scaled to a sample grid finer than the picture; each triangle gets one flat
 * colour and is drawn against a depth buffer. Blocks of samples are then averaged into pixels,
 * which libpng encodes in memory. The background has to be in place before the triangles, as they
 * overwrite it sample by sample.
 */
#include "preview.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plugin_host.h"

namespace vortell::tool {
namespace {

constexpr double kDegree = 3.141592653589793 / 180.0;
constexpr int kSupersample = 3;  // per axis, for smooth edges

struct Vec {
  double x, y, z;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector without length gives zero instead of a division by zero, so a triangle with no area
// gets a zero normal.
Vec Normalised(const Vec& v) {
  const double length = std::sqrt(Dot(v, v));
  return length > 0 ? Vec{v.x / length, v.y / length, v.z / length} : Vec{0, 0, 0};
}

struct Rgb {
  double r, g, b;
};

}  // namespace

std::optional<PreviewOptions> PreviewView(std::string_view name) {
  // The defaults are the "iso" view; the other names change just the two angles and keep the
  // default size.
  PreviewOptions o;
  if (name == "iso") return o;
  if (name == "front")
    o.azimuth = -90.0, o.elevation = 0.0;
  else if (name == "side")
    o.azimuth = 0.0, o.elevation = 0.0;
  else if (name == "top")
    o.azimuth = -90.0, o.elevation = 90.0;
  else if (name == "bottom")
    o.azimuth = -90.0, o.elevation = -90.0;
  else
    return std::nullopt;
  return o;
}

std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options) {
  // Size of the sample grid: 800 x 800 pixels become 2400 x 2400 samples.
  const int w = options.width * kSupersample, h = options.height * kSupersample;
  // Camera frame: `toward` points from the scene to the camera.
  const double az = options.azimuth * kDegree, el = options.elevation * kDegree;
  const Vec toward{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
  // Near the vertical, Z is almost parallel to the view direction and gives no usable `right`, so
  // Y takes its place.
  const Vec world_up = std::abs(std::sin(el)) > 0.999 ? Vec{0, 1, 0} : Vec{0, 0, 1};
  const Vec right = Normalised(Cross(world_up, toward));
  const Vec up = Cross(toward, right);
  // The light comes from the upper left, in front.
  const Vec light =
      Normalised(Vec{toward.x + 0.6 * up.x - 0.5 * right.x, toward.y + 0.6 * up.y - 0.5 * right.y,
                     toward.z + 0.6 * up.z - 0.5 * right.z});

  std::vector<Vec> screen(mesh.vertices.size());  // x, y in view units; z towards the camera
  // Limits start the wrong way round, so that the first vertex replaces them all.
  double min_x = std::numeric_limits<double>::max(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const Vec p{mesh.vertices[v].X, mesh.vertices[v].Y, mesh.vertices[v].Z};
    screen[v] = {Dot(p, right), Dot(p, up), Dot(p, toward)};
    min_x = std::min(min_x, screen[v].x), max_x = std::max(max_x, screen[v].x);
    min_y = std::min(min_y, screen[v].y), max_y = std::max(max_y, screen[v].y);
  }
  // Never zero, as `scale` divides by it; a mesh that projects onto one point would otherwise make
  // it so.
  const double span = std::max({max_x - min_x, max_y - min_y, 1e-12});
  // The larger extent fills 90% of the shorter side, leaving a margin and the proportions
  // unchanged.
  const double scale = 0.9 * std::min(w, h) / span;
  const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
  for (auto& s : screen) {
    s.x = w / 2.0 + (s.x - cx) * scale;
    // View Y points up and rows count downwards, hence the minus.
    s.y = h / 2.0 - (s.y - cy) * scale;
  }

  // One colour and one depth per sample of the whole picture: 5,760,000 of each at 800 x 800, so
  // memory grows with the picture's area.
  std::vector<Rgb> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const double t = static_cast<double>(y) / h;  // a soft vertical gradient
    const Rgb background{0.93 - 0.12 * t, 0.94 - 0.12 * t, 0.96 - 0.10 * t};
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w, w, background);
  }
  // Larger depth is nearer, so minus infinity lets the first triangle to reach a sample win it.
  std::vector<double> depth(pixels.size(), -std::numeric_limits<double>::infinity());
  const Rgb outside{0.28, 0.50, 0.78}, inside{0.80, 0.55, 0.30};

  for (const auto& t : mesh.triangles) {
    const Vec& a = screen[t[0]];
    const Vec& b = screen[t[1]];
    const Vec& c = screen[t[2]];
    const Vec pa{mesh.vertices[t[0]].X, mesh.vertices[t[0]].Y, mesh.vertices[t[0]].Z};
    const Vec pb{mesh.vertices[t[1]].X, mesh.vertices[t[1]].Y, mesh.vertices[t[1]].Z};
    const Vec pc{mesh.vertices[t[2]].X, mesh.vertices[t[2]].Y, mesh.vertices[t[2]].Z};
    // Taken from the mesh coordinates, not the screen ones, whose Y is flipped and whose X and Y
    // are scaled.
    Vec n = Normalised(Cross(pb - pa, pc - pa));
    // Triangles face outwards: one seen from behind shows the inside of an open tube.
    const bool back = Dot(n, toward) < 0;
    // Inner walls are lit as if they faced the camera.
    if (back) n = {-n.x, -n.y, -n.z};
    const double diffuse = std::max(0.0, Dot(n, light));
    const Vec half = Normalised(Vec{light.x + toward.x, light.y + toward.y, light.z + toward.z});
    const double specular = back ? 0.0 : std::pow(std::max(0.0, Dot(n, half)), 40.0) * 0.35;
    const Rgb& base = back ? inside : outside;
    // Ranges from 0.22 facing away from the light to 1 facing it. The highlight may then exceed 1,
    // so each channel is capped to fit a byte later.
    const double shade = 0.22 + 0.78 * diffuse;
    const Rgb colour{std::min(1.0, base.r * shade + specular), std::min(1.0, base.g * shade + specular),
                     std::min(1.0, base.b * shade + specular)};

    // Twice the area, with a sign that depends on the winding. The weights below divide by the
    // same sign, so both windings come out positive inside; zero means edge-on, with nothing to
    // draw.
    const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0) continue;
    // Bounding box clipped to the grid, which keeps the index `k` in range.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Samples are tested at their centres.
        const double px = x + 0.5, py = y + 0.5;
        // Share of corner a in the sample. For a (0, 0), b (4, 0), c (0, 4) and the centre (1.5,
        // 0.5), the area is 16 and the weights are 0.5, 0.375 and 0.125; a negative one would put
        // the sample outside.
        const double wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        const double wb = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
        const double wc = 1.0 - wa - wb;
        if (wa < 0 || wb < 0 || wc < 0) continue;
        // The same weights blend the corners' depths, which is exact for an orthographic view of a
        // flat triangle.
        const double z = wa * a.z + wb * b.z + wc * c.z;
        const std::size_t k =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        // On equal depth the earlier triangle keeps the sample.
        if (z <= depth[k]) continue;
        depth[k] = z;
        pixels[k] = colour;
      }
    }
  }

  // Average each block of samples into one pixel.
  std::vector<png_byte> rgb(static_cast<std::size_t>(options.width) *
                            static_cast<std::size_t>(options.height) * 3);
  for (int y = 0; y < options.height; ++y) {
    for (int x = 0; x < options.width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSupersample; ++sy) {
        for (int sx = 0; sx < kSupersample; ++sx) {
          const Rgb& p =
              pixels[static_cast<std::size_t>(y * kSupersample + sy) * static_cast<std::size_t>(w) +
                     static_cast<std::size_t>(x * kSupersample + sx)];
          sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b};
        }
      }
      const double n = kSupersample * kSupersample;
      const std::size_t k = (static_cast<std::size_t>(y) * static_cast<std::size_t>(options.width) +
                             static_cast<std::size_t>(x)) *
                            3;
      // The mean of the samples, scaled to a byte and rounded to nearest: nine samples of 0.5 sum
      // to 4.5, and 127.5 rounds to 128.
      rgb[k] = static_cast<png_byte>(std::lround(255 * sum.r / n));
      rgb[k + 1] = static_cast<png_byte>(std::lround(255 * sum.g / n));
      rgb[k + 2] = static_cast<png_byte>(std::lround(255 * sum.b / n));
    }
  }

  // libpng's simplified interface expects the structure zeroed and its version set before the
  // first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(options.width);
  image.height = static_cast<png_uint_32>(options.height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Without a buffer this call just works out how many bytes are needed; the second one writes
  // them. The row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    throw ToolError("png", image.message);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw ToolError("png", image.message);
  }
  // The second call sets `size` to what it wrote, so surplus bytes are cut off.
  bytes.resize(size);
  return bytes;
}

}  // namespace vortell::tool
