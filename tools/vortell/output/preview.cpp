/*
 * Draws a mesh in software, one horizontal band at a time. Building a PreviewBands checks the
 * size, then projects and colours the triangles once. Each Draw clears the band's sample buffers,
 * fills them with the nearest triangles, and averages the samples into RGB rows. RenderPreview
 * runs the bands over a whole picture. The buffers hold just the band drawn last, so rows are read
 * out with the y0 that filled them.
 */
#include "output/preview.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cli/tool_error.h"
#include "common/numeric.h"
#include "common/vec3.h"

namespace vortell::tool {
namespace {

constexpr double kDegree = kPi / 180.0;
constexpr int kBandRows = PreviewBands::kRows;

struct Rgb {
  float r, g, b;
};

// Samples per pixel along each axis: smooth edges for ordinary sizes; a very large picture has pixels
// fine enough without, and would take minutes with.
int SupersampleFor(int width, int height) {
  // The longer side decides for both axes. An 800 x 600 picture takes 3, so 2400 x 1800 samples; a
  // side of 4096 takes 2, so 8192 samples; beyond that a sample is a pixel.
  const int side = std::max(width, height);
  return side <= 2048 ? 3 : side <= 4096 ? 2 : 1;
}

// A triangle on the screen, in sample units, with its flat colour.
struct ScreenTriangle {
  // X and Y count samples, with Y growing downwards. Z keeps the mesh's own units and grows
  // towards the camera, so a larger Z is nearer.
  Dbl3D a, b, c;
  // The Y extent, kept so that a band can skip the triangle without looking at its corners.
  double min_y, max_y;
  Rgb colour;
};

}  // namespace

// Holds what outlasts the mesh: a copy of the options, the projected triangles and the sample
// buffers of one band.
class PreviewBands::Renderer {
 public:
  Renderer(const Mesh& mesh, const PreviewOptions& options)
      : options_(options),
        ss_(SupersampleFor(options.width, options.height)),
        w_(options.width * ss_),
        h_(options.height * ss_) {
    Project(mesh);
    // The buffers depend on the width but not on the height: 800 pixels at 3 samples need 2400 x
    // 48 = 115,200 entries.
    const auto band_samples = static_cast<std::size_t>(w_) * static_cast<std::size_t>(kBandRows * ss_);
    depth_.resize(band_samples);
    owner_.resize(band_samples);
  }

  // Draws output rows [y0, y0 + kBandRows) into the band buffers.
  int Width() const { return options_.width; }
  int Height() const { return options_.height; }

  // Starts from empty buffers, as they still hold the previous band. A triangle that crosses a
  // band boundary is filled again in each band it touches, clipped to that band's rows.
  void DrawBand(int y0) {
    std::fill(depth_.begin(), depth_.end(), -std::numeric_limits<float>::infinity());
    std::fill(owner_.begin(), owner_.end(), kBackground);
    // The last band may be short: with 100 rows, 3 samples and y0 = 96, it covers sample rows 288
    // to 299.
    const int s0 = y0 * ss_, s1 = std::min(h_, (y0 + kBandRows) * ss_);  // sample rows
    for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
      const ScreenTriangle& tri = triangles_[t];
      if (tri.max_y < s0 || tri.min_y >= s1) continue;
      Fill(tri, t, s0, s1);
    }
  }

  // Output row y (inside the band drawn last) as RGB bytes into `out`.
  void Row(int y, int y0, std::uint8_t* out) const {
    // Averages and scales in one factor: at 3 samples per axis, nine full channels sum to 9, and 9
    // * 255 / 9 gives 255.
    const float to_byte = 255.0f / static_cast<float>(ss_ * ss_);
    // Uses the row within the picture, not within the band, so the gradient runs on smoothly from
    // one band to the next.
    const float t = static_cast<float>(y) / static_cast<float>(options_.height);  // a soft vertical gradient
    const Rgb background{0.93f - 0.12f * t, 0.94f - 0.12f * t, 0.96f - 0.10f * t};
    for (int x = 0; x < options_.width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < ss_; ++sy) {
        // Index of the pixel's leftmost sample in sample row sy, counted from the band's top. With
        // 3 samples, y = 17, y0 = 16 and sy = 2 give buffer row 5.
        const std::size_t base =
            static_cast<std::size_t>((y - y0) * ss_ + sy) * static_cast<std::size_t>(w_) +
            static_cast<std::size_t>(x * ss_);
        for (int sx = 0; sx < ss_; ++sx) {
          const std::uint32_t owner = owner_[base + static_cast<std::size_t>(sx)];
          // The buffer stores triangle numbers, so a colour is looked up only for the sample's
          // final owner, not at each overdraw.
          const Rgb& c = owner == kBackground ? background : triangles_[owner].colour;
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      }
      std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 3;
      // Channels lie in [0, 1]: adding a half and truncating rounds them.
      pixel[0] = static_cast<std::uint8_t>(to_byte * sum.r + 0.5f);
      pixel[1] = static_cast<std::uint8_t>(to_byte * sum.g + 0.5f);
      pixel[2] = static_cast<std::uint8_t>(to_byte * sum.b + 0.5f);
    }
  }

 private:
  // Marks a sample that no triangle covers; triangle indices must stay below it.
  static constexpr std::uint32_t kBackground = UINT32_MAX;

  void Project(const Mesh& mesh) {
    // Camera frame: `toward` points from the scene to the camera.
    const double az = options_.azimuth * kDegree, el = options_.elevation * kDegree;
    // Azimuth -90 with elevation 0 gives (0, -1, 0): X then runs to the right in the picture and Z
    // upwards.
    const Dbl3D toward{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    // Looking almost straight up or down (beyond about 87 degrees), Z is nearly parallel to the
    // view and its cross product nearly vanishes, so Y serves as the upward direction instead.
    const Dbl3D world_up = std::abs(std::sin(el)) > 0.999 ? Dbl3D{0, 1, 0} : Dbl3D{0, 0, 1};
    const Dbl3D right = Normalised(Cross(world_up, toward));
    // Already of unit length, since `toward` and `right` are perpendicular unit vectors.
    const Dbl3D up = Cross(toward, right);
    // The light comes from the upper left, in front.
    const Dbl3D light = Normalised(toward + up * 0.6 - right * 0.5);
    // Direction halfway between light and camera, for the highlight. The view is orthographic and
    // the light has a fixed direction, so one value serves the whole mesh.
    const Dbl3D half = Normalised(light + toward);

    std::vector<Dbl3D> screen(mesh.vertices.size());  // x, y in view units; z towards the camera
    // The limits start reversed, so the first vertex sets both ends of each range.
    double min_x = std::numeric_limits<double>::max(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
      const Dbl3D& p = mesh.vertices[v];
      screen[v] = {Dot(p, right), Dot(p, up), Dot(p, toward)};
      min_x = std::min(min_x, screen[v].X), max_x = std::max(max_x, screen[v].X);
      min_y = std::min(min_y, screen[v].Y), max_y = std::max(max_y, screen[v].Y);
    }
    // The small floor keeps the scale finite when all vertices project onto one point.
    const double span = std::max({max_x - min_x, max_y - min_y, 1e-12});
    // Fits the larger extent into 90% of the shorter side; one scale for both axes keeps the
    // proportions. For 2400 x 2400 samples and a span of 10 it is 216, so the mesh covers 2160
    // samples and leaves 120 on either side.
    const double scale = 0.9 * std::min(w_, h_) / span;
    const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
    for (auto& s : screen) {
      s.X = w_ / 2.0 + (s.X - cx) * scale;
      // Subtracted because view Y points up while picture rows count downwards.
      s.Y = h_ / 2.0 - (s.Y - cy) * scale;
    }

    const Rgb outside{0.28f, 0.50f, 0.78f}, inside{0.80f, 0.55f, 0.30f};
    triangles_.reserve(mesh.triangles.size());
    for (const auto& t : mesh.triangles) {
      // The normal comes from the mesh's own vertices, as the scaled and flipped screen
      // coordinates would distort it.
      const Dbl3D& pa = mesh.vertices[t[0]];
      Dbl3D n = Normalised(Cross(mesh.vertices[t[1]] - pa, mesh.vertices[t[2]] - pa));
      // Triangles face outwards: one seen from behind shows the inside of an open tube.
      const bool back = Dot(n, toward) < 0;
      // Turned towards the camera, so that an inner wall is lit as a surface of its own.
      if (back) n = n * -1.0;
      const double diffuse = std::max(0.0, Dot(n, light));
      // The high power confines the highlight to normals close to `half`. It adds at most 0.35,
      // and inner walls get none.
      const double specular = back ? 0.0 : std::pow(std::max(0.0, Dot(n, half)), 40.0) * 0.35;
      const Rgb& base = back ? inside : outside;
      // A face turned away from the light keeps 22% of its colour; one facing it gets all of it.
      // The highlight can push a channel past 1 (0.78 + 0.35 = 1.13), so `channel` caps it, which
      // Row relies on for its bytes.
      const double shade = 0.22 + 0.78 * diffuse;
      auto channel = [&](float c) { return static_cast<float>(std::min(1.0, c * shade + specular)); };
      const Dbl3D& a = screen[t[0]];
      const Dbl3D& b = screen[t[1]];
      const Dbl3D& c = screen[t[2]];
      triangles_.push_back({a,
                            b,
                            c,
                            std::min({a.Y, b.Y, c.Y}),
                            std::max({a.Y, b.Y, c.Y}),
                            {channel(base.r), channel(base.g), channel(base.b)}});
    }
  }

  // Covers the samples of rows [s0, s1) whose centres lie inside the triangle and nearer than what is
  // there. Edge functions step by one sample; depth is the triangle's plane.
  void Fill(const ScreenTriangle& tri, std::uint32_t id, int s0, int s1) {
    // Copies, since the corners may change places below.
    Dbl3D a = tri.a, b = tri.b, c = tri.c;
    double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
    // A triangle seen edge-on covers nothing and would divide by zero. Infinite or NaN coordinates
    // must also stop here, before they are converted to int.
    if (area == 0 || !std::isfinite(area)) return;
    // Exchanging two corners reverses the winding, so the inside is positive for all three edges
    // whichever way the triangle faces.
    if (area < 0) std::swap(b, c), area = -area;
    // Bounding box of the triangle, clipped to the picture's columns and the band's rows, so the
    // buffer indices below stay in range.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.X, b.X, c.X}))));
    const int x1 = std::min(w_ - 1, static_cast<int>(std::ceil(std::max({a.X, b.X, c.X}))));
    const int y0 = std::max(s0, static_cast<int>(std::floor(tri.min_y)));
    const int y1 = std::min(s1 - 1, static_cast<int>(std::ceil(tri.max_y)));
    if (x0 > x1 || y0 > y1) return;
    // Edge function of the edge p -> q at (x, y): positive inside (counter-clockwise here).
    struct Edge {
      // `at` is the value at the centre of sample (x0, y0); `dx` and `dy` are the changes for one
      // sample to the right and one down.
      double at, dx, dy;
    };
    auto edge = [&](const Dbl3D& p, const Dbl3D& q) {
      const double px = x0 + 0.5, py = y0 + 0.5;
      return Edge{(q.X - p.X) * (py - p.Y) - (q.Y - p.Y) * (px - p.X), -(q.Y - p.Y), q.X - p.X};
    };
    const Edge ea = edge(b, c), eb = edge(c, a), ec = edge(a, b);  // weights of a, b, c times area
    // The weights are linear in x and y, so depth is too: two slopes and a starting value replace
    // a division per sample.
    const double dz_dx = (ea.dx * a.Z + eb.dx * b.Z + ec.dx * c.Z) / area;
    const double dz_dy = (ea.dy * a.Z + eb.dy * b.Z + ec.dy * c.Z) / area;
    const double z00 = (ea.at * a.Z + eb.at * b.Z + ec.at * c.Z) / area;
    for (int y = y0; y <= y1; ++y) {
      const double dy = y - y0;
      const double row_a = ea.at + ea.dy * dy, row_b = eb.at + eb.dy * dy, row_c = ec.at + ec.dy * dy;
      // The samples of this row inside all three edges: each edge bounds them on one side. Long thin
      // triangles (a quad spans a good part of a turn) would otherwise cost their whole bounding box.
      double lo = 0, hi = x1 - x0;
      bool empty = false;
      for (const auto& [at, e] : {std::pair{row_a, &ea}, std::pair{row_b, &eb}, std::pair{row_c, &ec}}) {
        if (e->dx > 0) {
          // The edge is crossed at offset -at / dx. With at = -5 and dx = 2 that is 2.5, so offset
          // 3 is the first inside; starting at 2 leaves one sample of slack for rounding, and the
          // exact test in the loop drops it.
          lo = std::max(lo, std::ceil(-at / e->dx) - 1);
        } else if (e->dx < 0) {
          hi = std::min(hi, std::floor(-at / e->dx) + 1);
        } else if (at < 0) {
          // This edge does not vary along the row, so a negative value puts the entire row
          // outside.
          empty = true;
        }
      }
      if (empty || lo > hi) continue;
      const int first = x0 + static_cast<int>(lo), last = x0 + static_cast<int>(hi);
      const double from = first - x0;
      double wa = row_a + ea.dx * from, wb = row_b + eb.dx * from, wc = row_c + ec.dx * from;
      double z = z00 + dz_dy * dy + dz_dx * from;
      const std::size_t base = static_cast<std::size_t>(y - s0) * static_cast<std::size_t>(w_);
      for (int x = first; x <= last; ++x, wa += ea.dx, wb += eb.dx, wc += ec.dx, z += dz_dx) {
        // A sample exactly on an edge counts as inside, so neighbouring triangles leave no gap
        // along a shared edge.
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const std::size_t k = base + static_cast<std::size_t>(x);
        const auto depth = static_cast<float>(z);
        // At equal depth the triangle drawn first stays, so the result follows the mesh's triangle
        // order.
        if (depth <= depth_[k]) continue;
        depth_[k] = depth;
        owner_[k] = id;
      }
    }
  }

  PreviewOptions options_;
  // Declared in the order the constructor needs: `w_` and `h_` are computed from `ss_`, and
  // members are initialised in declaration order.
  int ss_, w_, h_;
  std::vector<ScreenTriangle> triangles_;
  std::vector<float> depth_;
  std::vector<std::uint32_t> owner_;
};

PreviewBands::PreviewBands(const Mesh& mesh, const PreviewOptions& options) {
  // Tested before the renderer exists, so no buffer is ever sized from a negative or huge side.
  if (options.width < kMinPreviewSide || options.height < kMinPreviewSide ||
      options.width > kMaxPreviewSide || options.height > kMaxPreviewSide) {
    throw ToolError("png", "picture size out of range");
  }
  renderer_ = std::make_unique<Renderer>(mesh, options);
}

// Defined here because unique_ptr needs the complete Renderer to delete it.
PreviewBands::~PreviewBands() = default;

void PreviewBands::Draw(int y0, std::uint8_t* out) {
  renderer_->DrawBand(y0);
  const std::size_t row_bytes = static_cast<std::size_t>(renderer_->Width()) * 3;
  // Stops at the picture's end: for 100 rows, the band at 96 writes 4 rows and leaves the rest of
  // `out` untouched.
  for (int y = y0; y < std::min(renderer_->Height(), y0 + kBandRows); ++y) {
    renderer_->Row(y, y0, out + static_cast<std::size_t>(y - y0) * row_bytes);
  }
}

std::span<const PreviewViewInfo> PreviewViews() {
  // Static, so the returned span stays valid after the call.
  static constexpr std::array<PreviewViewInfo, 5> kViews = {{
      {"iso", -60.0, 25.0},
      {"front", -90.0, 0.0},
      {"side", 0.0, 0.0},
      {"top", -90.0, 90.0},
      {"bottom", -90.0, -90.0},
  }};
  return kViews;
}

std::optional<PreviewOptions> PreviewView(std::string_view name) {
  for (const auto& view : PreviewViews()) {
    // The match is exact, including case. Width and height keep their defaults for the caller to
    // change.
    if (view.name == name) {
      PreviewOptions options;
      options.azimuth = view.azimuth;
      options.elevation = view.elevation;
      return options;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> ParsePreviewSize(std::string_view text) {
  // Splits at the first 'x'. In "800x600x2" the height text becomes "600x2", which `side` refuses.
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto side = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops quietly at the first character that is no digit, so the end must be
    // compared too: "800px" would otherwise pass as 800. Overflow arrives as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < kMinPreviewSide || value > kMaxPreviewSide) return std::nullopt;
    return value;
  };
  const auto width = side(text.substr(0, x)), height = side(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

PreviewImage RenderPreview(const Mesh& mesh, const PreviewOptions& options) {
  PreviewBands bands(mesh, options);
  PreviewImage image{options.width, options.height, {}};
  const std::size_t row_bytes = static_cast<std::size_t>(options.width) * 3;
  image.rgb.resize(row_bytes * static_cast<std::size_t>(options.height));
  for (int y0 = 0; y0 < options.height; y0 += PreviewBands::kRows) {
    // Each band is written straight to its place in the picture, so no copy is needed.
    bands.Draw(y0, image.rgb.data() + static_cast<std::size_t>(y0) * row_bytes);
  }
  return image;
}

}  // namespace vortell::tool
