// Small helpers over the grid's point type, for the measures and the picture (never for the shape
// itself, whose expressions are written out in the order they are evaluated).
#pragma once

#include <cmath>

#include "vortell/plugin_abi.h"

namespace vortell {

inline Dbl3D operator+(const Dbl3D& a, const Dbl3D& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
inline Dbl3D operator-(const Dbl3D& a, const Dbl3D& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
inline Dbl3D operator*(const Dbl3D& a, double s) { return {a.X * s, a.Y * s, a.Z * s}; }
inline Dbl3D operator/(const Dbl3D& a, double s) { return {a.X / s, a.Y / s, a.Z / s}; }
inline double Dot(const Dbl3D& a, const Dbl3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
inline Dbl3D Cross(const Dbl3D& a, const Dbl3D& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
// The unit vector along `a`, or zero for the zero vector.
inline Dbl3D Normalised(const Dbl3D& a) {
  const double length = std::sqrt(Dot(a, a));
  return length > 0 ? a / length : Dbl3D{0, 0, 0};
}

}  // namespace vortell
