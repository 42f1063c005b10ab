#include "export/preview.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/numeric.h"
#include "common/subject_error.h"
#include "common/vec3.h"

namespace vortell {
namespace {

constexpr double kDegree = kPi / 180.0;
constexpr int kBandRows = PreviewBands::kRows;

struct Rgb {
  float r, g, b;
};

// Samples per pixel along each axis: smooth edges for ordinary sizes; a very large picture has pixels
// fine enough without, and would take minutes with.
int SupersampleFor(int width, int height) {
  const int side = std::max(width, height);
  return side <= 2048 ? 3 : side <= 4096 ? 2 : 1;
}

// A triangle on the screen, in sample units, counter-clockwise, with twice its area and the columns and
// rows of samples it reaches; its flat colour is kept apart, with the other colours.
struct ScreenTriangle {
  Dbl3D a, b, c;
  double area;
  double min_y, max_y;
  int x0, x1;
};

}  // namespace

class PreviewBands::Renderer {
 public:
  Renderer(const Mesh& mesh, const PreviewOptions& options)
      : options_(options),
        ss_(SupersampleFor(options.width, options.height)),
        w_(options.width * ss_),
        h_(options.height * ss_) {
    Project(mesh);
    const auto band_samples = static_cast<std::size_t>(w_) * static_cast<std::size_t>(kBandRows * ss_);
    depth_.assign(band_samples, -std::numeric_limits<float>::infinity());
    owner_.assign(band_samples, background_);
  }

  int Width() const { return options_.width; }
  int Height() const { return options_.height; }

  // Draws output rows [y0, y0 + kBandRows) into the band buffers, which Row leaves empty. Only the
  // columns of pixels some triangle reaches are drawn and read: Row knows the rest is background, and
  // the whole band if no triangle reaches it.
  void DrawBand(int y0) {
    const int s0 = y0 * ss_, s1 = std::min(h_, (y0 + kBandRows) * ss_);  // sample rows
    band_drawn_ = false;
    for (std::uint32_t t = 0; t < triangles_.size(); ++t) {
      const ScreenTriangle& tri = triangles_[t];
      if (tri.max_y < s0 || tri.min_y >= s1) continue;
      band_drawn_ = true;
      Fill(tri, t, s0, s1);
    }
  }

  // Output row y (inside the band drawn last) as RGB bytes into `out`.
  void Row(int y, int y0, std::uint8_t* out) {
    switch (ss_) {
      case 3:
        return RowOf<3>(y, y0, out);
      case 2:
        return RowOf<2>(y, y0, out);
      default:
        return RowOf<1>(y, y0, out);
    }
  }

 private:
  using Pixel = std::array<std::uint8_t, 3>;

  // A pixel's colour is the sum of its samples' colours, added in sample order (which decides the last
  // bit), scaled to bytes.
  static void Add(Rgb& sum, const Rgb& c) { sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b}; }
  Pixel ToBytes(const Rgb& sum) const {
    const float to_byte = 255.0f / static_cast<float>(ss_ * ss_);
    // Channels lie in [0, 1]: adding a half and truncating rounds them.
    return {static_cast<std::uint8_t>(to_byte * sum.r + 0.5f),
            static_cast<std::uint8_t>(to_byte * sum.g + 0.5f),
            static_cast<std::uint8_t>(to_byte * sum.b + 0.5f)};
  }
  // The pixel all of whose samples have colour `c`, summed as any other pixel is.
  Pixel Solid(const Rgb& c) const {
    Rgb sum{0, 0, 0};
    for (int k = 0; k < ss_ * ss_; ++k) Add(sum, c);
    return ToBytes(sum);
  }
  static void Put(const Pixel& pixel, std::uint8_t* out, int x) {
    std::uint8_t* at = out + static_cast<std::size_t>(x) * 3;
    at[0] = pixel[0], at[1] = pixel[1], at[2] = pixel[2];
  }

  // Row for ss_ == kSs, which the compiler then unrolls.
  template <int kSs>
  void RowOf(int y, int y0, std::uint8_t* out) {
    const float t = static_cast<float>(y) / static_cast<float>(options_.height);  // a soft vertical gradient
    const Rgb background{0.93f - 0.12f * t, 0.94f - 0.12f * t, 0.96f - 0.10f * t};
    const Pixel plain = Solid(background);
    colours_[background_] = background, solid_[background_] = plain;
    const int from = band_drawn_ ? px0_ : options_.width, to = band_drawn_ ? px1_ : options_.width;
    for (int x = 0; x < from; ++x) Put(plain, out, x);
    for (int x = to; x < options_.width; ++x) Put(plain, out, x);
    const auto w = static_cast<std::size_t>(w_);
    const std::uint32_t* top = owner_.data() + static_cast<std::size_t>((y - y0) * kSs) * w;
    for (int x = from; x < to; ++x) {
      const std::uint32_t* samples = top + static_cast<std::size_t>(x * kSs);  // the pixel's first sample row
      const std::uint32_t first = samples[0];
      bool one = true;
      for (std::size_t sy = 0; sy < kSs; ++sy) {
        for (std::size_t sx = 0; sx < kSs; ++sx) one &= samples[sy * w + sx] == first;
      }
      if (one) {
        Put(solid_[first], out, x);
        continue;
      }
      Rgb sum{0, 0, 0};
      for (std::size_t sy = 0; sy < kSs; ++sy) {
        for (std::size_t sx = 0; sx < kSs; ++sx) {
          const std::uint32_t owner = samples[sy * w + sx];
          Add(sum, colours_[owner]);
        }
      }
      Put(ToBytes(sum), out, x);
    }
    // The samples read are emptied for the next band while they are at hand.
    if (band_drawn_) Clear((y - y0) * kSs, kSs);
  }

  // Empties `rows` sample rows of the band from `first` on, over the columns triangles reach.
  void Clear(int first, int rows) {
    const auto c0 = static_cast<std::size_t>(px0_ * ss_), c1 = static_cast<std::size_t>(px1_ * ss_);
    for (auto r = static_cast<std::size_t>(first); r < static_cast<std::size_t>(first + rows); ++r) {
      const std::size_t row = r * static_cast<std::size_t>(w_);
      std::fill(depth_.begin() + static_cast<std::ptrdiff_t>(row + c0),
                depth_.begin() + static_cast<std::ptrdiff_t>(row + c1),
                -std::numeric_limits<float>::infinity());
      std::fill(owner_.begin() + static_cast<std::ptrdiff_t>(row + c0),
                owner_.begin() + static_cast<std::ptrdiff_t>(row + c1), background_);
    }
  }

  void Project(const Mesh& mesh) {
    // Camera frame: `toward` points from the scene to the camera.
    const double az = options_.azimuth * kDegree, el = options_.elevation * kDegree;
    const Dbl3D toward{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    const Dbl3D world_up = std::abs(std::sin(el)) > 0.999 ? Dbl3D{0, 1, 0} : Dbl3D{0, 0, 1};
    const Dbl3D right = Normalised(Cross(world_up, toward));
    const Dbl3D up = Cross(toward, right);
    // The light comes from the upper left, in front.
    const Dbl3D light = Normalised(toward + up * 0.6 - right * 0.5);
    const Dbl3D half = Normalised(light + toward);

    std::vector<Dbl3D> screen(mesh.vertices.size());  // x, y in view units; z towards the camera
    double min_x = std::numeric_limits<double>::max(), max_x = -min_x, min_y = min_x, max_y = -min_x;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
      const Dbl3D& p = mesh.vertices[v];
      screen[v] = {Dot(p, right), Dot(p, up), Dot(p, toward)};
      min_x = std::min(min_x, screen[v].X), max_x = std::max(max_x, screen[v].X);
      min_y = std::min(min_y, screen[v].Y), max_y = std::max(max_y, screen[v].Y);
    }
    const double span = std::max({max_x - min_x, max_y - min_y, 1e-12});
    const double scale = 0.9 * std::min(w_, h_) / span;
    const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
    for (auto& s : screen) {
      s.X = w_ / 2.0 + (s.X - cx) * scale;
      s.Y = h_ / 2.0 - (s.Y - cy) * scale;
    }

    const Rgb outside{0.28f, 0.50f, 0.78f}, inside{0.80f, 0.55f, 0.30f};
    triangles_.reserve(mesh.triangles.size());
    colours_.reserve(mesh.triangles.size());
    int x0 = w_, x1 = -1;  // the samples' columns the triangles reach
    for (const auto& t : mesh.triangles) {
      Dbl3D a = screen[t[0]], b = screen[t[1]], c = screen[t[2]];
      // A triangle without area on the screen covers no sample.
      double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
      if (area == 0 || !std::isfinite(area)) continue;
      if (area < 0) std::swap(b, c), area = -area;
      const int tx0 = std::max(0, static_cast<int>(std::floor(std::min({a.X, b.X, c.X}))));
      const int tx1 = std::min(w_ - 1, static_cast<int>(std::ceil(std::max({a.X, b.X, c.X}))));
      x0 = std::min(x0, tx0), x1 = std::max(x1, tx1);
      triangles_.push_back({a, b, c, area, std::min({a.Y, b.Y, c.Y}), std::max({a.Y, b.Y, c.Y}), tx0, tx1});

      const Dbl3D& pa = mesh.vertices[t[0]];
      Dbl3D n = Normalised(Cross(mesh.vertices[t[1]] - pa, mesh.vertices[t[2]] - pa));
      // Triangles face outwards: one seen from behind shows the inside of an open tube.
      const bool back = Dot(n, toward) < 0;
      if (back) n = n * -1.0;
      const double diffuse = std::max(0.0, Dot(n, light));
      const double specular = back ? 0.0 : std::pow(std::max(0.0, Dot(n, half)), 40.0) * 0.35;
      const Rgb& base = back ? inside : outside;
      const double shade = 0.22 + 0.78 * diffuse;
      auto channel = [&](float ch) { return static_cast<float>(std::min(1.0, ch * shade + specular)); };
      colours_.push_back({channel(base.r), channel(base.g), channel(base.b)});
      solid_.push_back(Solid(colours_.back()));
    }
    // The background's samples belong to one more "triangle", whose colour each row sets.
    background_ = static_cast<std::uint32_t>(triangles_.size());
    colours_.emplace_back(), solid_.emplace_back();
    // Whole pixels, so that a pixel is read either entirely from the band or not at all.
    px0_ = x1 < x0 ? 0 : x0 / ss_;
    px1_ = x1 < x0 ? 0 : x1 / ss_ + 1;
  }

  // Covers the samples of rows [s0, s1) whose centres lie inside the triangle and nearer than what is
  // there. Edge functions step by one sample; depth is the triangle's plane.
  void Fill(const ScreenTriangle& tri, std::uint32_t id, int s0, int s1) {
    const Dbl3D &a = tri.a, &b = tri.b, &c = tri.c;
    const double area = tri.area;
    const int x0 = tri.x0, x1 = tri.x1;
    const int y0 = std::max(s0, static_cast<int>(std::floor(tri.min_y)));
    const int y1 = std::min(s1 - 1, static_cast<int>(std::ceil(tri.max_y)));
    if (x0 > x1 || y0 > y1) return;
    // Edge function of the edge p -> q at (x, y): positive inside (counter-clockwise here).
    struct Edge {
      double at, dx, dy;
    };
    auto edge = [&](const Dbl3D& p, const Dbl3D& q) {
      const double px = x0 + 0.5, py = y0 + 0.5;
      return Edge{(q.X - p.X) * (py - p.Y) - (q.Y - p.Y) * (px - p.X), -(q.Y - p.Y), q.X - p.X};
    };
    const Edge ea = edge(b, c), eb = edge(c, a), ec = edge(a, b);  // weights of a, b, c times area
    const double dz_dx = (ea.dx * a.Z + eb.dx * b.Z + ec.dx * c.Z) / area;
    const double dz_dy = (ea.dy * a.Z + eb.dy * b.Z + ec.dy * c.Z) / area;
    const double z00 = (ea.at * a.Z + eb.at * b.Z + ec.at * c.Z) / area;
    const Edge* const edges[3] = {&ea, &eb, &ec};
    // The edges falling along a row (two at most: the three steps add up to nothing).
    int falling[2] = {0, 0}, falls = 0;
    for (int e = 0; e < 3; ++e) {
      if (edges[e]->dx < 0) falling[falls++] = e;
    }
    const int span = x1 - x0;
    float* const depth = depth_.data();
    std::uint32_t* const owner = owner_.data();
    // A row's samples from x on whose edge and depth values are f0, f1 and z; inside while x <= last
    // and no falling edge is negative.
    struct Run {
      int x, last;
      double f0, f1, z;
      std::size_t base;
    };
    auto start = [&](int y) {
      const double dy = y - y0;
      double row[3];
      // The samples of this row inside all three edges: each edge bounds them on one side, at
      // ceil(-row / dx) - 1 or floor(-row / dx) + 1 samples. Long thin triangles (a quad spans a good part
      // of a turn) would otherwise cost their whole bounding box. A bound beyond the row's ends is not
      // rounded (it could be past any integer): it either leaves the row whole or empties it.
      int lo = 0, hi = span;
      bool empty = false;
      for (int e = 0; e < 3; ++e) {
        row[e] = edges[e]->at + edges[e]->dy * dy;
        const double dx = edges[e]->dx;
        if (dx > 0) {
          const double bound = -row[e] / dx;
          if (bound > span + 1) {
            empty = true;
          } else if (bound > 0) {
            lo = std::max(lo, Ceil(bound) - 1);
          }
        } else if (dx < 0) {
          const double bound = -row[e] / dx;
          if (bound < -2) {
            empty = true;
          } else if (bound < span) {
            hi = std::min(hi, Floor(bound) + 1);
          }
        } else if (row[e] < 0) {
          empty = true;
        }
      }
      if (empty || lo > hi) return Run{0, -1, 0, 0, 0, 0};
      const int first = x0 + lo, last = x0 + hi;
      const double from = lo;
      double wa = row[0] + ea.dx * from, wb = row[1] + eb.dx * from, wc = row[2] + ec.dx * from;
      double z = z00 + dz_dy * dy + dz_dx * from;
      // The samples outside before the triangle: an edge rising along the row is still negative.
      int x = first;
      for (; x <= last && (wa < 0 || wb < 0 || wc < 0);
           ++x, wa += ea.dx, wb += eb.dx, wc += ec.dx, z += dz_dx) {
      }
      // Then the samples inside. Adding a positive step never lowers a double, so a rising edge stays
      // non-negative and a falling one, once negative, stays negative: only the falling edges need
      // stepping and end the run.
      const double at_x[3] = {wa, wb, wc};
      return Run{x,
                 last,
                 falls > 0 ? at_x[falling[0]] : 0,
                 falls > 1 ? at_x[falling[1]] : 0,
                 z,
                 static_cast<std::size_t>(y - s0) * static_cast<std::size_t>(w_)};
    };
    const double d0 = falls > 0 ? edges[falling[0]]->dx : 0, d1 = falls > 1 ? edges[falling[1]]->dx : 0;
    // Each row's start is worked out before the row before it is covered: the work does not wait on
    // that row's end, which the processor cannot foresee.
    Run next = start(y0);
    for (int y = y0; y <= y1; ++y) {
      const Run run = next;
      if (y < y1) next = start(y + 1);
      float* const row_depth = depth + run.base;
      std::uint32_t* const row_owner = owner + run.base;
      auto cover = [&](int x, double z) {
        const auto d = static_cast<float>(z);
        if (d <= row_depth[x]) return;
        row_depth[x] = d;
        row_owner[x] = id;
      };
      double f0 = run.f0, f1 = run.f1, z = run.z;
      int x = run.x;
      if (falls == 2) {
        for (; x <= run.last && !(f0 < 0) && !(f1 < 0); ++x, f0 += d0, f1 += d1, z += dz_dx) cover(x, z);
      } else {
        for (; x <= run.last && !(f0 < 0); ++x, f0 += d0, z += dz_dx) cover(x, z);
      }
    }
  }

  // std::ceil and std::floor of a value well inside int's range, as ints.
  static int Ceil(double v) {
    const int i = static_cast<int>(v);
    return i + (i < v ? 1 : 0);
  }
  static int Floor(double v) {
    const int i = static_cast<int>(v);
    return i - (v < i ? 1 : 0);
  }

  PreviewOptions options_;
  int ss_, w_, h_;
  std::vector<ScreenTriangle> triangles_;
  std::uint32_t background_ = 0;  // the owner of samples no triangle covers
  std::vector<Rgb> colours_;      // of each triangle, and of the background in the row resolved last
  std::vector<Pixel> solid_;      // of each triangle: the pixel it covers whole
  int px0_ = 0, px1_ = 0;         // the columns of pixels triangles reach
  bool band_drawn_ = false;       // whether the band drawn last holds any triangle's samples
  std::vector<float> depth_;
  std::vector<std::uint32_t> owner_;
};

PreviewBands::PreviewBands(const Mesh& mesh, const PreviewOptions& options) {
  if (options.width < kMinPreviewSide || options.height < kMinPreviewSide ||
      options.width > kMaxPreviewSide || options.height > kMaxPreviewSide) {
    throw SubjectError("png", "picture size out of range");
  }
  renderer_ = std::make_unique<Renderer>(mesh, options);
}

PreviewBands::~PreviewBands() = default;

void PreviewBands::Draw(int y0, std::uint8_t* out) {
  renderer_->DrawBand(y0);
  const std::size_t row_bytes = static_cast<std::size_t>(renderer_->Width()) * 3;
  for (int y = y0; y < std::min(renderer_->Height(), y0 + kBandRows); ++y) {
    renderer_->Row(y, y0, out + static_cast<std::size_t>(y - y0) * row_bytes);
  }
}

std::span<const PreviewViewInfo> PreviewViews() {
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
  const auto x = text.find_first_of("xX");
  auto side = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < kMinPreviewSide || value > kMaxPreviewSide) return std::nullopt;
    return value;
  };
  // One side alone is a square.
  const auto width = side(text.substr(0, x)),
             height = x == std::string_view::npos ? width : side(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

PreviewImage RenderPreview(const Mesh& mesh, const PreviewOptions& options) {
  PreviewBands bands(mesh, options);
  PreviewImage image{options.width, options.height, {}};
  const std::size_t row_bytes = static_cast<std::size_t>(options.width) * 3;
  image.rgb.resize(row_bytes * static_cast<std::size_t>(options.height));
  for (int y0 = 0; y0 < options.height; y0 += PreviewBands::kRows) {
    bands.Draw(y0, image.rgb.data() + static_cast<std::size_t>(y0) * row_bytes);
  }
  return image;
}

}  // namespace vortell
