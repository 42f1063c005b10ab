/* vortell/plugin_abi.h: the plug-in's boundary with its host.
 *
 * A host loads the module (vortell.dll on Windows, vortell.so elsewhere), resolves the two exports by
 * name and calls PluginExecOrmo7 with a settings-file path and a SurfaceGrid record to fill. This header
 * is the whole contract: the two functions, the record layout and compile-time checks of that layout.
 * It compiles as C11 and as C++.
 *
 * Conventions: little-endian x86-64, integers two's complement, doubles IEEE-754 binary64, text
 * UTF-16LE ended by a NUL unit. Object space is the cube from -1 to +1 on each axis; Z is the axis the
 * helix winds around.
 */
#ifndef VORTELL_PLUGIN_ABI_H
#define VORTELL_PLUGIN_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t VortellChar16;
#else
typedef uint16_t VortellChar16;
#endif

#if defined(_WIN32)
#if defined(VORTELL_BUILDING_MODULE)
#define VORTELL_API __declspec(dllexport)
#else
#define VORTELL_API __declspec(dllimport)
#endif
#elif defined(VORTELL_BUILDING_MODULE)
#define VORTELL_API __attribute__((visibility("default")))
#else
#define VORTELL_API
#endif

/* Grid capacity in each direction: at most 257 points per ring and 257 rings. */
#define VORTELL_GRID_CAPACITY 257

/* Values of SurfaceGrid.Mode. */
#define VORTELL_MODE_CAPPED 0 /* both ends closed by collapsing rings */
#define VORTELL_MODE_OPEN 3   /* open tube, no end caps */

/* A point in object space. */
typedef struct Dbl3D {
  double X;
  double Y;
  double Z;
} Dbl3D;

/* The host-owned result record, 1,585,608 bytes. The plug-in writes Mode, PointsPerRing, RingCount
 * and Points[i][r] for i < PointsPerRing and r < RingCount, and nothing else; it reads nothing of it.
 * Points is indexed [point within ring][ring]. */
typedef struct SurfaceGrid {
  uint8_t Mode;
  uint8_t Padding[3];
  int32_t PointsPerRing;
  int32_t RingCount;
  uint8_t ReservedForHost[420];
  Dbl3D Points[VORTELL_GRID_CAPACITY][VORTELL_GRID_CAPACITY];
} SurfaceGrid;

#ifdef __cplusplus
#define VORTELL_STATIC_ASSERT static_assert
#else
#define VORTELL_STATIC_ASSERT _Static_assert
#endif
VORTELL_STATIC_ASSERT(sizeof(Dbl3D) == 24, "Dbl3D is three packed doubles");
VORTELL_STATIC_ASSERT(offsetof(Dbl3D, Y) == 8, "Dbl3D.Y at byte 8");
VORTELL_STATIC_ASSERT(offsetof(Dbl3D, Z) == 16, "Dbl3D.Z at byte 16");
VORTELL_STATIC_ASSERT(offsetof(SurfaceGrid, Mode) == 0, "Mode at byte 0");
VORTELL_STATIC_ASSERT(offsetof(SurfaceGrid, PointsPerRing) == 4, "PointsPerRing at byte 4");
VORTELL_STATIC_ASSERT(offsetof(SurfaceGrid, RingCount) == 8, "RingCount at byte 8");
VORTELL_STATIC_ASSERT(offsetof(SurfaceGrid, Points) == 432, "Points at byte 432");
VORTELL_STATIC_ASSERT(sizeof(SurfaceGrid) == 1585608, "SurfaceGrid is 1,585,608 bytes");

/* Returns the display entry "Vortell,3" (UTF-16, NUL-terminated). Always the same address; the text is
 * constant while the module is loaded and must not be modified or freed. Touches no state: callable at
 * any time, from any thread. */
VORTELL_API const VortellChar16* PluginNameOrmo7(void);

/* Generates the shape into *grid from the settings file whose path *path_location holds (a
 * NUL-terminated UTF-16 string; a null pointer there means an empty path, so every setting takes its
 * default). Neither argument may be null; grid must be writable over its whole length.
 * The file is only read, never written; missing or malformed settings take their defaults.
 * A normal return means the header and the used part of Points are written. Not reentrant: the host
 * runs one request at a time per loaded module. In C++ an exhausted resource (std::bad_alloc) leaves
 * the call as an exception, with the record untouched. */
VORTELL_API void PluginExecOrmo7(const VortellChar16* const* path_location, SurfaceGrid* grid);

/* Pointer types for hosts that resolve the exports at run time. */
typedef const VortellChar16* (*PluginNameOrmo7Fn)(void);
typedef void (*PluginExecOrmo7Fn)(const VortellChar16* const*, SurfaceGrid*);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORTELL_PLUGIN_ABI_H */
