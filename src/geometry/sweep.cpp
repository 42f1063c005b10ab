#include "geometry/sweep.h"

#include <cmath>

#include "common/numeric.h"

namespace vortell {
namespace {

constexpr double kPi = 3.141592653589793;

struct Helix {
  double clockwize;    // the winding factor as a double
  double twice_cw_pi;  // (2 * Clockwize, in 32 bits) * pi
  double turns;        // TotalVortells widened
  bool arranged;
};

// Angle of body ring d of n. A fixed step of zero turns is undefined; such a tube does not turn.
double BodyAngle(const Helix& h, std::int32_t d, std::int32_t n) {
  if (h.arranged) {
    if (h.turns == 0.0) return 0.0;
    return h.twice_cw_pi / h.turns * static_cast<double>(d);
  }
  // A single body ring (n = 0) sits at the start, like the first ring of any longer body.
  if (n == 0) return 0.0;
  return h.twice_cw_pi * h.turns * static_cast<double>(d) / static_cast<double>(n);
}

double EndAngle(const Helix& h, std::int32_t n) {
  if (h.arranged) {
    if (h.turns == 0.0) return 0.0;
    return h.twice_cw_pi / h.turns * static_cast<double>(n);
  }
  return h.twice_cw_pi * h.turns;
}

// Between the top value (d = 0) and the bottom value (d = n).
double Interpolate(double top, double btm, std::int32_t d, std::int32_t n) {
  if (n == 0) return top;
  return (static_cast<double>(n - d) * top + static_cast<double>(d) * btm) / static_cast<double>(n);
}

// One ring: the cross-section scaled by `scale` around the centre-line point at `radius` and `height`,
// turned by the angle whose cosine and sine are given.
void WriteRing(SurfaceGrid& grid, std::int32_t ring, std::int32_t points, const CrossSection& section,
               double cw, double radius, double scale, double height, double cos_t, double sin_t) {
  for (std::int32_t i = 0; i < points; ++i) {
    const ProfilePoint& p = section.Element(i + 1);
    Dbl3D& out = grid.Points[i][ring];
    out.X = cw * (radius * cos_t) + (scale * p.U) * cos_t;
    out.Y = cw * (radius * sin_t) + (scale * p.U) * sin_t;
    out.Z = height + scale * p.V;
  }
}

// A start-cap ring lies at angle 0, where the formulas need no sine or cosine and Y is +0.
void WriteStartCapRing(SurfaceGrid& grid, std::int32_t ring, std::int32_t points, const CrossSection& section,
                       double cw, const SweepParams& params) {
  const double s = params.TubeTop / 2.0 * static_cast<double>(ring);
  for (std::int32_t i = 0; i < points; ++i) {
    const ProfilePoint& p = section.Element(i + 1);
    Dbl3D& out = grid.Points[i][ring];
    out.X = cw * params.RadiusTop + s * p.U;
    out.Y = 0.0;
    out.Z = params.ZTop + s * p.V;
  }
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

  if (capped) {
    WriteStartCapRing(grid, 0, points, section, h.clockwize, params);
    WriteStartCapRing(grid, 1, points, section, h.clockwize, params);
  }

  for (std::int32_t d = 0; d <= n; ++d) {
    const double theta = BodyAngle(h, d, n);
    const double radius = Interpolate(params.RadiusTop, params.RadiusBtm, d, n);
    const double scale = Interpolate(params.TubeTop, params.TubeBtm, d, n);
    const double height = Interpolate(params.ZTop, params.ZBtm, d, n);
    WriteRing(grid, first + d, points, section, h.clockwize, radius, scale, height, std::cos(theta),
              std::sin(theta));
  }

  if (capped) {
    const double theta_e = EndAngle(h, n);
    const double cos_e = std::cos(theta_e);
    const double sin_e = std::sin(theta_e);
    for (std::int32_t k = 0; k <= 1; ++k) {
      const double s = params.TubeBtm / 2.0 * static_cast<double>(k);
      WriteRing(grid, rings - 1 - k, points, section, h.clockwize, params.RadiusBtm, s, params.ZBtm, cos_e,
                sin_e);
    }
  }
}

}  // namespace vortell
