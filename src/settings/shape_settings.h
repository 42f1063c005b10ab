// ShapeSettings: the fourteen values of a settings file's "Setup" section, and LoadSettings.
#pragma once

#include <cstdint>
#include <string_view>

namespace vortell {

struct ShapeSettings {
  float TotalVortells;    // turns of the helix (the file holds tenths)
  std::int32_t WidthTop;  // tube width at each end, slider units
  std::int32_t WidthBtm;
  std::int32_t ZPosTop;  // centre-line height at each end, counted down from the top face
  std::int32_t ZPosBtm;
  std::int32_t DemtTop;  // helix diameter at each end, slider units
  std::int32_t DemtBtm;
  std::int32_t Clockwize;  // winding factor
  std::int32_t VortellAR;  // grid resolution selector
  std::int32_t ShapeNum;   // cross-section selector: <= 0 circle, n a polygon of n + 2 sides
  bool ShapeRotated;       // polygon turned by half a side
  bool ShapeCrystallized;  // sharp-cornered polygon
  bool ShapeArranged;      // fixed angular step from ring to ring
  bool isCylinder;         // open tube without end caps
};

// The values a request uses when the file gives none.
ShapeSettings DefaultShapeSettings();

// Resets `settings` to the defaults, then reads every key of the "Setup" section of the file at `path`
// over them; a missing file, section or key and a malformed value keep the default. `decimal_separator`
// is the decimal symbol of the user's regional settings.
void LoadSettings(std::u16string_view path, char16_t decimal_separator, ShapeSettings& settings);

}  // namespace vortell
