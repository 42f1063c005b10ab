// The tube's cross-section: a closed outline in the plane of (radial U, axial V).
#pragma once

#include <array>
#include <cstddef>

namespace vortell {

struct ProfilePoint {
  double U;  // radial: along the ring's horizontal direction
  double V;  // axial: along Z
};

// Room for the largest ring. Elements are numbered from 1, as the sweep counts them: ring point i
// (0-based) takes element i + 1, and element PointsPerRing repeats element 1.
struct CrossSection {
  static constexpr int kCapacity = 257;
  std::array<ProfilePoint, kCapacity> storage;

  // Numbers run from 1 to kCapacity (the sanitizer build checks the bounds).
  ProfilePoint& Element(int number) { return storage[static_cast<std::size_t>(number - 1)]; }
  const ProfilePoint& Element(int number) const { return storage[static_cast<std::size_t>(number - 1)]; }
};

}  // namespace vortell
