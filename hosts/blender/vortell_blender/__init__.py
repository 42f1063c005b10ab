# Vortell for Blender: Blender as a host of the Vortell plug-in. The settings live on the object, the
# plug-in module makes the shape, and Blender shows it and edits it further.
#
# The module is called exactly as a host calls it (both exports resolved by name, a zeroed record of
# the full size, the settings path as UTF-16); which grid points are one vertex, how the cells split
# and which way the faces turn come from libvortell_host, the tool's own mesh code. Settings files are
# saved with the vortell tool, so that they are edited as `vortell set` edits them.

bl_info = {
    "name": "Vortell Tube",
    "author": "The Vortell authors",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "View3D > Add > Mesh > Vortell Tube; Properties > Object > Vortell",
    "description": "Helical tubes made by the Vortell plug-in module",
    "category": "Add Mesh",
}

import ctypes
import os
import subprocess
import sys
import tempfile

import bmesh
import bpy
import numpy as np
from bpy.props import BoolProperty, FloatProperty, IntProperty, PointerProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS = sys.platform.startswith("win")

# The record: Mode (byte 0), PointsPerRing and RingCount (int32 at 4 and 8), then 257 x 257 points of
# three doubles from byte 432, indexed [point within ring][ring].
RECORD_SIZE = 1585608
POINTS_OFFSET = 432
CAPACITY = 257

# The fourteen settings in the plug-in's order, with their kind, default, range and meaning.
SIZE = "slider units 0 to 255 over the object cube from -1 to +1: a size s is s/256"
HEIGHT = "slider units 0 to 255: a height z is (128 - z)/128, 0 the top face"
SETTINGS = [
    ("TotalVortells", "float", 40.0, (-3000.0, 3000.0, 0.0, 300.0),
     "Number of turns of the helix, in tenths of a turn"),
    ("WidthTop", "int", 20, (0, 255), "Width of the tube at the top end (" + SIZE + ")"),
    ("WidthBtm", "int", 20, (0, 255), "Width of the tube at the bottom end (" + SIZE + ")"),
    ("ZPosTop", "int", 0, (0, 255),
     "Height of the tube's centre line at the top end (" + HEIGHT + "); kept at least half a width from the faces"),
    ("ZPosBtm", "int", 255, (0, 255),
     "Height of the tube's centre line at the bottom end (" + HEIGHT + "); kept at least half a width from the faces"),
    ("DemtTop", "int", 234, (0, 255), "Diameter of the helix at the top end (" + SIZE + "); at most 254 - width"),
    ("DemtBtm", "int", 234, (0, 255), "Diameter of the helix at the bottom end (" + SIZE + "); at most 254 - width"),
    ("Clockwize", "int", 1, (-100, 100, -1, 1),
     "Winding factor: 1 turns one way, -1 the other (any integer is used as a factor)"),
    ("VortellAR", "int", 0, (0, 6),
     "Grid resolution: 1 to 6 give 65x17, 129x9, 257x5, 17x65, 9x129, 5x257 (points per ring x rings); "
     "0 gives 33x33"),
    ("ShapeNum", "int", 0, (0, 6), "Cross-section: 0 a circle, 1 to 6 a polygon of 3 to 8 sides"),
    ("ShapeRotated", "bool", False, None, "Polygon turned by half a side, so that it stands on a side"),
    ("ShapeCrystallized", "bool", False, None, "Sharp-cornered polygon: ring points gather on the corners"),
    ("ShapeArranged", "bool", False, None,
     "Turn a fixed 1/TotalVortells of a turn from ring to ring instead of spreading the turns over the tube"),
    ("isCylinder", "bool", False, None, "Open tube without end caps"),
]
NAMES = [s[0] for s in SETTINGS]


def _property(name, kind, default, limits, description, update=None):
    extra = {"update": update} if update else {}
    if kind == "bool":
        return BoolProperty(name=name, default=default, description=description, **extra)
    if kind == "float":
        low, high, soft_low, soft_high = limits
        return FloatProperty(name=name, default=default, min=low, max=high, soft_min=soft_low,
                             soft_max=soft_high, step=100, precision=1, description=description, **extra)
    low, high = limits[0], limits[1]
    soft = {"soft_min": limits[2], "soft_max": limits[3]} if len(limits) == 4 else {}
    return IntProperty(name=name, default=default, min=low, max=high, description=description, **soft, **extra)


class _Native:
    """The plug-in module and libvortell_host, loaded once. Requests never overlap: Blender calls
    operators and property updates on its one UI thread."""

    def __init__(self):
        lib = os.path.join(HERE, "lib")
        self.module = ctypes.CDLL(os.path.join(lib, "vortell.dll" if WINDOWS else "vortell.so"))
        self.name = self.module.PluginNameOrmo7
        self.name.restype = ctypes.c_void_p
        self.name.argtypes = []
        self.execute = self.module.PluginExecOrmo7
        self.execute.restype = None
        self.execute.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
        self.host = ctypes.CDLL(os.path.join(lib, "vortell_host.dll" if WINDOWS else "libvortell_host.so"))
        self.host.vortell_host_mesh.restype = ctypes.POINTER(_HostMesh)
        self.host.vortell_host_mesh.argtypes = [ctypes.c_void_p]
        self.host.vortell_host_mesh_free.restype = None
        self.host.vortell_host_mesh_free.argtypes = [ctypes.POINTER(_HostMesh)]
        self.host.vortell_host_read_settings.restype = ctypes.c_int
        self.host.vortell_host_read_settings.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        self.host.vortell_host_decimal_separator.restype = ctypes.c_uint16
        self.host.vortell_host_decimal_separator.argtypes = []


class _HostMesh(ctypes.Structure):
    _fields_ = [
        ("vertex_count", ctypes.c_uint32),
        ("triangle_count", ctypes.c_uint32),
        ("source", ctypes.POINTER(ctypes.c_uint32)),
        ("triangles", ctypes.POINTER(ctypes.c_uint32)),
        ("volume", ctypes.c_double),
        ("capped", ctypes.c_int32),
        ("owner", ctypes.c_void_p),
    ]


_native = None


def native():
    global _native
    if _native is None:
        _native = _Native()
    return _native


def _utf16(path):
    """A NUL-terminated UTF-16 copy of a path, kept alive by the caller."""
    return ctypes.create_string_buffer(path.encode("utf-16-le") + b"\0\0")


def generate(settings_path):
    """One request: the positions (float rows) and triangles of the plug-in's mesh for a settings
    file, the vertex of each grid point chosen by the tool's rules."""
    n = native()
    record = (ctypes.c_ubyte * RECORD_SIZE)()  # zeroed, as a host starts it
    path = _utf16(settings_path)
    location = ctypes.c_void_p(ctypes.addressof(path))
    n.execute(ctypes.byref(location), ctypes.addressof(record))
    header = np.frombuffer(record, dtype=np.int32, count=3)
    points, rings = int(header[1]), int(header[2])
    # A view of the record, not a copy: [point][ring] -> x, y, z.
    grid = np.frombuffer(record, dtype=np.float64, count=CAPACITY * CAPACITY * 3,
                         offset=POINTS_OFFSET).reshape(CAPACITY, CAPACITY, 3)
    used = grid[:points, :rings]
    mesh = n.host.vortell_host_mesh(ctypes.addressof(record))
    if not mesh:
        raise RuntimeError("the plug-in's record has an impossible grid")
    try:
        count = mesh.contents.vertex_count
        source = np.ctypeslib.as_array(mesh.contents.source, shape=(count,)).astype(np.int64) if count else \
            np.zeros(0, dtype=np.int64)
        faces = mesh.contents.triangle_count
        triangles = np.ctypeslib.as_array(mesh.contents.triangles, shape=(faces * 3,)).reshape(-1, 3).copy() \
            if faces else np.zeros((0, 3), dtype=np.uint32)
        capped = bool(mesh.contents.capped)
    finally:
        n.host.vortell_host_mesh_free(mesh)
    positions = used[source % points, source // points]
    return positions, triangles, capped


def setting_lines(values):
    """Each setting as `Name=value`, the turns with the decimal symbol the plug-in reads here."""
    separator = chr(native().host.vortell_host_decimal_separator())
    lines = []
    for name, kind, _default, _limits, _description in SETTINGS:
        value = values[name]
        if kind == "bool":
            text = "1" if value else "0"
        elif kind == "float":
            text = format(float(value), ".9g").replace(".", separator)
        else:
            text = str(int(value))
        lines.append(name + "=" + text)
    return lines


def values_of(holder):
    return {name: getattr(holder, name) for name in NAMES}


def build_mesh(mesh_data, values):
    """Fills `mesh_data` in place with the plug-in's shape for `values`: transform, modifiers and
    materials of the objects using it stay."""
    with tempfile.TemporaryDirectory(prefix="vortell_") as folder:
        path = os.path.join(folder, "settings.ini")
        with open(path, "w", encoding="ascii", newline="") as f:
            # The plug-in's own settings file for this request, written whole.
            f.write("\r\n".join(["[Setup]"] + setting_lines(values)) + "\r\n")
        positions, triangles, _capped = generate(path)
    bm = bmesh.new()
    verts = [bm.verts.new(p) for p in positions.tolist()]
    for a, b, c in triangles.tolist():
        try:
            bm.faces.new((verts[a], verts[b], verts[c]))
        except ValueError:
            pass  # the same three vertices twice: Blender keeps one face
    bm.to_mesh(mesh_data)
    bm.free()
    mesh_data.update()


_suspended = False


def _regenerate(self, _context):
    if _suspended or not self.is_vortell:
        return
    obj = self.id_data
    if obj is not None and obj.type == "MESH":
        build_mesh(obj.data, values_of(self))


class VortellSettings(bpy.types.PropertyGroup):
    is_vortell: BoolProperty(default=False, options={"HIDDEN"})
    __annotations__.update({s[0]: _property(*s, update=_regenerate) for s in SETTINGS})


class MESH_OT_vortell_tube_add(bpy.types.Operator):
    """Add a helical tube made by the Vortell plug-in"""
    bl_idname = "mesh.vortell_tube_add"
    bl_label = "Vortell Tube"
    bl_options = {"REGISTER", "UNDO"}
    __annotations__ = {s[0]: _property(*s) for s in SETTINGS}

    def execute(self, context):
        global _suspended
        mesh_data = bpy.data.meshes.new("Vortell Tube")
        build_mesh(mesh_data, values_of(self))
        obj = bpy.data.objects.new("Vortell Tube", mesh_data)
        obj.location = context.scene.cursor.location
        context.collection.objects.link(obj)
        for other in context.selected_objects:
            other.select_set(False)
        obj.select_set(True)
        context.view_layer.objects.active = obj
        _suspended = True
        try:
            for name in NAMES:
                setattr(obj.vortell, name, getattr(self, name))
            obj.vortell.is_vortell = True
        finally:
            _suspended = False
        return {"FINISHED"}


def is_tube(obj):
    """Whether the object is a Vortell tube, whose settings the panel and its operators edit."""
    return obj is not None and obj.vortell.is_vortell


def tool_path():
    path = os.path.join(HERE, "bin", "vortell.exe" if WINDOWS else "vortell")
    # Blender's "Install add-on" unpacks the ZIP without the files' modes.
    if not WINDOWS and os.path.exists(path) and not os.access(path, os.X_OK):
        os.chmod(path, os.stat(path).st_mode | 0o755)
    return path


class OBJECT_OT_vortell_load_settings(bpy.types.Operator, ImportHelper):
    """Read the tube's settings from a settings file, as the plug-in reads it"""
    bl_idname = "object.vortell_load_settings"
    bl_label = "Load settings file"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(lambda cls, context: is_tube(context.object))

    def execute(self, context):
        global _suspended
        values = (ctypes.c_double * 14)()
        path = _utf16(self.filepath)
        if native().host.vortell_host_read_settings(ctypes.addressof(path), values) != 0:
            self.report({"ERROR"}, "cannot read " + self.filepath)
            return {"CANCELLED"}
        settings = context.object.vortell
        _suspended = True
        try:
            for (name, kind, _d, _l, _t), value in zip(SETTINGS, values):
                setattr(settings, name, bool(value) if kind == "bool" else float(value) if kind == "float"
                        else int(value))
        finally:
            _suspended = False
        build_mesh(context.object.data, values_of(settings))
        return {"FINISHED"}


class OBJECT_OT_vortell_save_settings(bpy.types.Operator, ExportHelper):
    """Write the tube's settings into a settings file, changing nothing else in it"""
    bl_idname = "object.vortell_save_settings"
    bl_label = "Save settings file"
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(lambda cls, context: is_tube(context.object))

    def execute(self, context):
        assignments = setting_lines(values_of(context.object.vortell))
        result = subprocess.run([tool_path(), "set", self.filepath, *assignments, "--quiet"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.report({"ERROR"}, result.stderr.strip() or "vortell set failed")
            return {"CANCELLED"}
        return {"FINISHED"}


class OBJECT_PT_vortell(bpy.types.Panel):
    bl_label = "Vortell"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"

    poll = classmethod(lambda cls, context: is_tube(context.object))

    def draw(self, context):
        layout = self.layout
        settings = context.object.vortell
        for name in NAMES:
            layout.prop(settings, name)
        row = layout.row()
        row.operator(OBJECT_OT_vortell_load_settings.bl_idname, icon="FILE_FOLDER")
        row.operator(OBJECT_OT_vortell_save_settings.bl_idname, icon="FILE_TICK")


def _menu(self, _context):
    self.layout.operator(MESH_OT_vortell_tube_add.bl_idname, icon="MOD_SCREW")


CLASSES = (VortellSettings, MESH_OT_vortell_tube_add, OBJECT_OT_vortell_load_settings,
           OBJECT_OT_vortell_save_settings, OBJECT_PT_vortell)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.Object.vortell = PointerProperty(type=VortellSettings)
    bpy.types.VIEW3D_MT_mesh_add.append(_menu)


def unregister():
    bpy.types.VIEW3D_MT_mesh_add.remove(_menu)
    del bpy.types.Object.vortell
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
