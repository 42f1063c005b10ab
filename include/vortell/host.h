/* libvortell_host: the mesh rules, the settings schema and the plug-in's settings reading as a small
 * C library, for hosts written in other languages (the Blender add-on loads it with ctypes). Which grid
 * points are one vertex, how the cells split and which way the faces turn are the rules of
 * `vortell mesh`, not a copy; the settings are the ones the plug-in reads, described once.
 *
 * Every function may be called from any thread; none keeps state between calls except the schema's
 * descriptions, which are built once and live as long as the library.
 */
#ifndef VORTELL_HOST_H
#define VORTELL_HOST_H

#include <stddef.h>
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
  int32_t ring_count;        /* the grid's RingCount */
  const uint8_t* collapsed;  /* ring_count flags: 1 where the ring collapsed to one point (a cap's
                                centre, a zero-width end), within rounding of the shape's size */
} VortellHostMesh;

/* The record's layout, for hosts in other languages: its size, where the points start and the grid's
 * capacity (points per ring and rings), as plugin_abi.h declares them. */
typedef struct VortellRecordLayout {
  uint64_t size;
  uint64_t points_offset;
  int32_t capacity;
} VortellRecordLayout;
VORTELL_HOST_API VortellRecordLayout vortell_host_record_layout(void);

/* NULL when the record's header is not one the plug-in writes, or memory runs out. Free with
 * vortell_host_mesh_free. */
VORTELL_HOST_API VortellHostMesh* vortell_host_mesh(const SurfaceGrid* record);
VORTELL_HOST_API void vortell_host_mesh_free(VortellHostMesh* mesh);

/* The settings' kinds. */
#define VORTELL_SETTING_DECIMAL 0 /* a decimal number (the turns, in tenths) */
#define VORTELL_SETTING_INTEGER 1 /* a signed 32-bit integer */
#define VORTELL_SETTING_FLAG 2    /* 0 or 1 (any non-zero integer in a file is on) */
#define VORTELL_SETTING_CHOICE 3  /* an integer naming one of `choice_count` choices */

/* One setting as the plug-in reads it, and how a person sees it. Strings are UTF-8, NUL-terminated. */
typedef struct VortellSettingInfo {
  const char* key;      /* the key in the file's [Setup] section */
  int32_t kind;         /* VORTELL_SETTING_... */
  double default_value; /* the value without the key, as a file writes it */
  double slider_min;    /* the range a slider offers; the plug-in takes any value of the kind */
  double slider_max;
  const char* label;       /* "Tube radius, top" */
  const char* unit;        /* what one step means; may be empty */
  const char* description; /* one sentence */
  const char* clamp;       /* what the plug-in does with the value before use; empty if nothing */
  int32_t choice_count;    /* for VORTELL_SETTING_CHOICE, else 0 */
  const int32_t* choice_values;
  const char* const* choice_labels;
} VortellSettingInfo;

/* The number of settings (14), and each in the order the plug-in reads them; NULL for an index out of
 * range. The descriptions stay valid as long as the library is loaded. */
VORTELL_HOST_API int32_t vortell_host_setting_count(void);
VORTELL_HOST_API const VortellSettingInfo* vortell_host_setting(int32_t index);

/* The choice the plug-in makes of a choice setting's value (values no choice stands for act as one of
 * them: a resolution of 7 is 33 x 33); the value itself for other settings. */
VORTELL_HOST_API int32_t vortell_host_setting_choice(int32_t index, int32_t value);

/* The fourteen settings of a settings file as the plug-in reads them (defaults for what is missing or
 * malformed, before any clamping), in the order of vortell_host_setting, each as a file writes it (the
 * turns in tenths, flags as 0 or 1). `path` is NUL-terminated UTF-16. Returns 0,
 * or -1 on failure. */
VORTELL_HOST_API int vortell_host_read_settings(const VortellChar16* path, double values[14]);

/* Changes settings in the [Setup] section of a settings file exactly as `vortell set` does, with the
 * same editor: each value is checked as the plug-in reads it (the turns may use "." or the system's
 * decimal symbol and are written with the latter), the entry the plug-in reads gets the new text, a
 * missing key, section or file is added, and every other byte stays. The file is saved whole through
 * a temporary file or not at all.
 *
 * `path` is NUL-terminated UTF-16; `keys` and `values` hold `count` NUL-terminated UTF-8 strings (a
 * NULL value removes that key's entry). Returns 1 when the file changed, 0 when it already held the
 * values, -1 when the edit was refused or failed: then nothing was written, and `message` (when not
 * NULL and `message_size` > 0) holds one line naming the file or key and the problem, cut to fit
 * (after a whole character). */
VORTELL_HOST_API int vortell_host_edit_settings(const VortellChar16* path, int32_t count,
                                                const char* const* keys, const char* const* values,
                                                char* message, size_t message_size);

/* What in a settings file is most likely a mistake, as `vortell info` warns of it: a missing file, a
 * file that is not text, no [Setup] section, unknown keys, malformed and clamped values. The lines,
 * UTF-8, each ended by '\n', go into `text` (cut to fit after a whole character, always NUL-terminated
 * when `size` > 0).
 * Returns the bytes all the lines take (call again with a larger buffer when that is not less than
 * `size`), or -1 on failure. */
VORTELL_HOST_API int32_t vortell_host_settings_warnings(const VortellChar16* path, char* text, size_t size);

/* The decimal symbol the plug-in reads the turns with on this system, as it stands now. */
VORTELL_HOST_API VortellChar16 vortell_host_decimal_separator(void);

#ifdef __cplusplus
}
#endif

#endif
