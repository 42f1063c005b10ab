/* libvortell_host: the tool's mesh rules and the plug-in's settings reading as a small C library, for
 * hosts written in other languages (the Blender add-on loads it with ctypes). Which grid points are one
 * vertex, how the cells split and which way the faces turn are the rules of `vortell mesh`, not a copy.
 */
#ifndef VORTELL_HOST_LIBRARY_H
#define VORTELL_HOST_LIBRARY_H

#include <stdint.h>

#include "vortell/plugin_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VORTELL_HOST_API __declspec(dllexport)
#else
#define VORTELL_HOST_API __attribute__((visibility("default")))
#endif

/* The mesh of a filled record. Each vertex stands for one grid point (its first, in record order);
 * triangles are counter-clockwise seen from outside. */
typedef struct VortellHostMesh {
  uint32_t vertex_count;
  uint32_t triangle_count;
  const uint32_t* source;    /* vertex_count indices ring * PointsPerRing + point into the used grid */
  const uint32_t* triangles; /* 3 * triangle_count vertex indices */
  double volume;             /* enclosed volume, open ends closed by flat fans */
  int32_t capped;            /* 1 for a capped tube, 0 for an open one */
  void* owner;               /* the library's own; hosts leave it alone */
} VortellHostMesh;

/* NULL when the record's header is not one the plug-in writes, or memory runs out. Free with
 * vortell_host_mesh_free. */
VORTELL_HOST_API VortellHostMesh* vortell_host_mesh(const SurfaceGrid* record);
VORTELL_HOST_API void vortell_host_mesh_free(VortellHostMesh* mesh);

/* The fourteen settings of a settings file as the plug-in reads them (defaults for what is missing or
 * malformed, before any clamping), in this order: TotalVortells (tenths of a turn), WidthTop, WidthBtm,
 * ZPosTop, ZPosBtm, DemtTop, DemtBtm, Clockwize, VortellAR, ShapeNum, then ShapeRotated,
 * ShapeCrystallized, ShapeArranged, isCylinder as 0 or 1. `path` is NUL-terminated UTF-16. Returns 0,
 * or -1 on failure. */
VORTELL_HOST_API int vortell_host_read_settings(const VortellChar16* path, double values[14]);

/* The decimal symbol the plug-in reads the turns with on this system, as it stands now. */
VORTELL_HOST_API VortellChar16 vortell_host_decimal_separator(void);

#ifdef __cplusplus
}
#endif

#endif
