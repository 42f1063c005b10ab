#include "geometry/sweep.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "common/numeric.h"

namespace vortell {
namespace {

struct Helix {
  double clockwize;    // the winding factor as a double
  double twice_cw_pi;  // (2 * Clockwize, in 32 bits) * pi
  double turns;        // TotalVortells widened
  bool arranged;
};

// Angles of body rings 0..n. A fixed step of zero turns is undefined; such a tube does not turn.
// Each mode has a loop of its own, with the factor common to all rings taken out (it is the first
// operation of the expression, so every angle keeps its value); such loops run several rings at a time.
void BodyAngles(const Helix& h, std::int32_t n, double* theta) {
  if (h.arranged) {
    const double step = h.turns == 0.0 ? 0.0 : h.twice_cw_pi / h.turns;
    for (std::int32_t d = 0; d <= n; ++d) theta[d] = step * static_cast<double>(d);
    return;
  }
  // A single body ring (n = 0) sits at the start, like the first ring of any longer body.
  if (n == 0) {
    theta[0] = 0.0;
    return;
  }
  const double whole = h.twice_cw_pi * h.turns;
  const double dn = static_cast<double>(n);
  for (std::int32_t d = 0; d <= n; ++d) theta[d] = whole * static_cast<double>(d) / dn;
}

double EndAngle(const Helix& h, std::int32_t n) {
  if (h.arranged) {
    if (h.turns == 0.0) return 0.0;
    return h.twice_cw_pi / h.turns * static_cast<double>(n);
  }
  return h.twice_cw_pi * h.turns;
}

// Between the top value (d = 0) and the bottom value (d = n). The ends are integers over a power of two
// and n is at most 256, so both products and their sum are exact: equal ends give the end value back
// bit for bit, without the division.
double Interpolate(double top, double btm, std::int32_t d, std::int32_t n) {
  if (n == 0 || top == btm) return top;
  return (static_cast<double>(n - d) * top + static_cast<double>(d) * btm) / static_cast<double>(n);
}

// Where one ring of the body or of the end cap stands: the centre-line offset (already turned), the turn
// itself, and the cross-section's scale and height. Ring points then need no more than one product per
// coordinate.
struct RingFrame {
  double offset_x;  // cw * (radius * cos t)
  double offset_y;  // cw * (radius * sin t)
  double cos_t;
  double sin_t;
  double scale;
  double height;
};

RingFrame Frame(double cw, double radius, double scale, double height, double cos_t, double sin_t) {
  return {cw * (radius * cos_t), cw * (radius * sin_t), cos_t, sin_t, scale, height};
}

}  // namespace

void SweepSurface(SurfaceGrid& grid, const GridDimensions& dims, const ShapeSettings& settings,
                  const SweepParams& params, const CrossSection& section) {
  const std::int32_t points = dims.PointsPerRing;
  const std::int32_t rings = dims.RingCount;
  const bool capped = !settings.isCylinder;
  const std::int32_t first = capped ? 2 : 0;
  const std::int32_t n = capped ? rings - 5 : rings - 1;

  Helix h{};
  h.clockwize = static_cast<double>(settings.Clockwize);
  h.twice_cw_pi = static_cast<double>(WrapMul(2, settings.Clockwize)) * kPi;
  h.turns = static_cast<double>(settings.TotalVortells);
  h.arranged = settings.ShapeArranged;
  const double cw = h.clockwize;

  // Every ring after the start cap, from its own angle. The angles come first and the sines and cosines
  // in a loop of their own, so that no ring waits for the previous ring's divisions.
  std::array<double, VORTELL_GRID_CAPACITY> theta;
  std::array<double, VORTELL_GRID_CAPACITY> cos_t;
  std::array<double, VORTELL_GRID_CAPACITY> sin_t;
  BodyAngles(h, n, theta.data());
  for (std::int32_t d = 0; d <= n; ++d) {
    const auto k = static_cast<std::size_t>(d);
    cos_t[k] = std::cos(theta[k]);
    sin_t[k] = std::sin(theta[k]);
  }
  std::array<RingFrame, VORTELL_GRID_CAPACITY> frames;
  for (std::int32_t d = 0; d <= n; ++d) {
    const auto k = static_cast<std::size_t>(d);
    frames[static_cast<std::size_t>(first + d)] =
        Frame(cw, Interpolate(params.RadiusTop, params.RadiusBtm, d, n),
              Interpolate(params.TubeTop, params.TubeBtm, d, n), Interpolate(params.ZTop, params.ZBtm, d, n),
              cos_t[k], sin_t[k]);
  }
  if (capped) {
    const double theta_e = EndAngle(h, n);
    const double cos_e = std::cos(theta_e);
    const double sin_e = std::sin(theta_e);
    for (std::int32_t k = 0; k <= 1; ++k) {
      const double s = params.TubeBtm / 2.0 * static_cast<double>(k);
      frames[static_cast<std::size_t>(rings - 1 - k)] =
          Frame(cw, params.RadiusBtm, s, params.ZBtm, cos_e, sin_e);
    }
  }
  // The start cap lies at angle 0, where the formulas need no sine or cosine and Y is +0.
  const double start_x = cw * params.RadiusTop;
  const double start_scale[2] = {params.TubeTop / 2.0 * 0.0, params.TubeTop / 2.0 * 1.0};

  // Point by point, so that each point's rings are written one after the other in the record.
  for (std::int32_t i = 0; i < points; ++i) {
    const ProfilePoint& p = section.Element(i + 1);
    Dbl3D* const row = grid.Points[i];
    if (capped) {
      for (std::size_t r = 0; r < 2; ++r) {
        row[r].X = start_x + start_scale[r] * p.U;
        row[r].Y = 0.0;
        row[r].Z = params.ZTop + start_scale[r] * p.V;
      }
    }
    // Two rings a turn halve the loop's own bookkeeping; each point's operations stay as they are.
#pragma GCC unroll 2
    for (std::int32_t r = first; r < rings; ++r) {
      const RingFrame& f = frames[static_cast<std::size_t>(r)];
      Dbl3D& out = row[r];
      out.X = f.offset_x + (f.scale * p.U) * f.cos_t;
      out.Y = f.offset_y + (f.scale * p.U) * f.sin_t;
      out.Z = f.height + f.scale * p.V;
    }
  }
}

}  // namespace vortell
