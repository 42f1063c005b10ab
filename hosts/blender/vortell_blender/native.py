# The native side of the add-on: the plug-in module and libvortell_host loaded through ctypes, the
# settings' schema as the host library describes it, one request of the plug-in and its mesh, and the
# settings file's editor and warnings (the ones `vortell set` and `vortell info` use), so that the
# add-on needs nothing but these two libraries on Linux and Windows.
#
# The module is called exactly as a host calls it (both exports resolved by name, a zeroed record of
# the full size, the settings path as UTF-16); which grid points are one vertex, how the cells split
# and which way the faces turn come from libvortell_host, the tool's own mesh code.

import atexit
import ctypes
import os
import shutil
import sys
import tempfile
from collections import namedtuple

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS = sys.platform.startswith("win")

# The record: Mode (byte 0), PointsPerRing and RingCount (int32 at 4 and 8), then the grid of points of
# three doubles, indexed [point within ring][ring]; its size, where the points start and the grid's
# capacity come from the host library (vortell_host_record_layout).

# The kinds of vortell/host.h (VORTELL_SETTING_...).
DECIMAL, INTEGER, FLAG, CHOICE = 0, 1, 2, 3

# One setting as the host library describes it; `choices` is a tuple of (value, label).
Setting = namedtuple("Setting", "index key kind default slider_min slider_max label unit description "
                                "clamp choices")


class _SettingInfo(ctypes.Structure):
    _fields_ = [
        ("key", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("default_value", ctypes.c_double),
        ("slider_min", ctypes.c_double),
        ("slider_max", ctypes.c_double),
        ("label", ctypes.c_char_p),
        ("unit", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
        ("clamp", ctypes.c_char_p),
        ("choice_count", ctypes.c_int32),
        ("choice_values", ctypes.POINTER(ctypes.c_int32)),
        ("choice_labels", ctypes.POINTER(ctypes.c_char_p)),
    ]


class _HostMesh(ctypes.Structure):
    _fields_ = [
        ("vertex_count", ctypes.c_uint32),
        ("triangle_count", ctypes.c_uint32),
        ("source", ctypes.POINTER(ctypes.c_uint32)),
        ("triangles", ctypes.POINTER(ctypes.c_uint32)),
        ("volume", ctypes.c_double),
        ("capped", ctypes.c_int32),
        ("owner", ctypes.c_void_p),
        ("ring_count", ctypes.c_int32),
        ("collapsed", ctypes.POINTER(ctypes.c_uint8)),
    ]


class _RecordLayout(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint64),
        ("points_offset", ctypes.c_uint64),
        ("capacity", ctypes.c_int32),
    ]


def _declare(function, restype, *argtypes):
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class _Native:
    """The plug-in module and libvortell_host, loaded once. Requests never overlap: Blender calls
    operators and property updates on its one UI thread."""

    def __init__(self):
        lib = os.path.join(HERE, "lib")
        module = ctypes.CDLL(os.path.join(lib, "vortell.dll" if WINDOWS else "vortell.so"))
        self.name = _declare(module.PluginNameOrmo7, ctypes.c_void_p)
        self.execute = _declare(module.PluginExecOrmo7, None, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p)
        self.module = module
        host = ctypes.CDLL(os.path.join(lib, "vortell_host.dll" if WINDOWS else "libvortell_host.so"))
        self.mesh = _declare(host.vortell_host_mesh, ctypes.POINTER(_HostMesh), ctypes.c_void_p)
        self.mesh_free = _declare(host.vortell_host_mesh_free, None, ctypes.POINTER(_HostMesh))
        self.setting_count = _declare(host.vortell_host_setting_count, ctypes.c_int32)
        self.setting = _declare(host.vortell_host_setting, ctypes.POINTER(_SettingInfo), ctypes.c_int32)
        self.setting_choice = _declare(host.vortell_host_setting_choice, ctypes.c_int32, ctypes.c_int32,
                                       ctypes.c_int32)
        self.read_settings = _declare(host.vortell_host_read_settings, ctypes.c_int, ctypes.c_void_p,
                                      ctypes.POINTER(ctypes.c_double))
        self.decimal_separator = _declare(host.vortell_host_decimal_separator, ctypes.c_uint16)
        self.edit_settings = _declare(host.vortell_host_edit_settings, ctypes.c_int, ctypes.c_void_p, ctypes.c_int32,
                                      ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p),
                                      ctypes.c_char_p, ctypes.c_size_t)
        self.settings_warnings = _declare(host.vortell_host_settings_warnings, ctypes.c_int32, ctypes.c_void_p,
                                          ctypes.c_char_p, ctypes.c_size_t)
        self.host = host
        self.layout = _declare(host.vortell_host_record_layout, _RecordLayout)()


# What the panel and the operators say where the libraries cannot load: the ZIP holds them for these
# platforms only (the manifest's platforms).
UNSUPPORTED = "Vortell needs Linux on x86-64 or 64-bit Windows"

_native = None
_load_error = None


def available():
    """Whether the plug-in module and libvortell_host load here. Tried once; where they do not (another
    system or processor, a C library too old for them), the add-on still enables and says so, and the
    reason is printed once."""
    global _native, _load_error
    if _native is None and _load_error is None:
        try:
            _native = _Native()
        except (OSError, AttributeError) as error:
            _load_error = str(error) or type(error).__name__
            print("Vortell: %s (the native libraries do not load: %s)" % (UNSUPPORTED, _load_error))
    return _native is not None


def native():
    if not available():
        raise RuntimeError(UNSUPPORTED)
    return _native


def _text(raw):
    return raw.decode("utf-8") if raw else ""


_schema = None


def schema():
    """The settings in the order the plug-in reads them, as the host library describes them."""
    global _schema
    if _schema is None:
        n = native()
        settings = []
        for index in range(n.setting_count()):
            info = n.setting(index).contents
            choices = tuple((info.choice_values[k], _text(info.choice_labels[k]))
                            for k in range(info.choice_count))
            settings.append(Setting(index, _text(info.key), info.kind, info.default_value, info.slider_min,
                                    info.slider_max, _text(info.label), _text(info.unit),
                                    _text(info.description), _text(info.clamp), choices))
        _schema = tuple(settings)
    return _schema


def choice_for(setting, value):
    """The named choice the plug-in makes of a value of a choice setting (a resolution of 7 is 33 x 33)."""
    return native().setting_choice(setting.index, int(value))


def _utf16(path):
    """A NUL-terminated UTF-16 copy of a path, kept alive by the caller."""
    return ctypes.create_string_buffer(path.encode("utf-16-le") + b"\0\0")


def read_settings(path):
    """The settings of a settings file as the plug-in reads them, in the schema's order, each as a
    file writes it (defaults for what is missing or malformed, nothing clamped)."""
    n = native()
    values = (ctypes.c_double * len(schema()))()
    text = _utf16(path)
    if n.read_settings(ctypes.addressof(text), values) != 0:
        raise OSError("cannot read " + path)
    return list(values)


def setting_text(setting, value):
    """A value as a settings file writes it: integers as integers, the turns as the shortest decimal
    that reads back as the single-precision number Blender holds (40.1 stays 40.1), with a point."""
    if setting.kind == DECIMAL:
        return np.format_float_positional(np.float32(value), unique=True, trim="-")
    return str(int(value))


def same_value(setting, a, b):
    """Whether two values of a setting, as a file writes them, make the same shape: choices by the
    choice the plug-in makes of them, flags by on or off, the turns in single precision."""
    if setting.kind == CHOICE:
        return choice_for(setting, a) == choice_for(setting, b)
    if setting.kind == FLAG:
        return bool(a) == bool(b)
    if setting.kind == DECIMAL:
        return np.float32(a) == np.float32(b)
    return int(a) == int(b)


def edit_settings(path, changes):
    """Sets `changes` (key to value text, None to remove) in the settings file as `vortell set` does;
    returns whether the file changed. Raises OSError with the editor's one line when it refuses."""
    n = native()
    keys = (ctypes.c_char_p * max(1, len(changes)))(*[key.encode() for key in changes])
    values = (ctypes.c_char_p * max(1, len(changes)))(
        *[None if text is None else text.encode() for text in changes.values()])
    message = ctypes.create_string_buffer(1024)
    text = _utf16(path)
    result = n.edit_settings(ctypes.addressof(text), len(changes), keys, values, message, len(message))
    if result < 0:
        raise OSError(message.value.decode("utf-8", "replace"))
    return result == 1


def settings_warnings(path):
    """What `vortell info` warns of in a settings file, one sentence each (a missing file too)."""
    n = native()
    text = _utf16(path)
    size = 1024
    while True:
        buffer = ctypes.create_string_buffer(size)
        needed = n.settings_warnings(ctypes.addressof(text), buffer, size)
        if needed < 0:
            raise OSError("cannot read " + path)
        if needed < size:
            return [line for line in buffer.value.decode("utf-8", "replace").split("\n") if line]
        size = needed + 1


def _request_lines(values):
    """The whole [Setup] of a request, the turns with the decimal symbol the plug-in reads here."""
    separator = chr(native().decimal_separator())
    return ["%s=%s" % (setting.key, setting_text(setting, values[setting.key]).replace(".", separator))
            for setting in schema()]


Generated = namedtuple("Generated", "positions triangles capped source points rings poles")


_record = None


def generate(settings_path):
    """One request: the positions (float rows) and triangles of the plug-in's mesh for a settings
    file, the vertex of each grid point chosen by the tool's rules, each vertex's grid point
    (ring * points + point), the grid's size and which of its rings collapsed to a point."""
    global _record
    n = native()
    if _record is None:
        # One record for the session, zeroed as a host starts it: the module writes only the header and
        # the used grid, and everything else is read from those (a fresh 1.5 MB record per request
        # cost more than the request).
        _record = (ctypes.c_ubyte * n.layout.size)()
    record = _record
    ctypes.memset(record, 0, 12)  # a request that wrote nothing leaves no grid, not the last one
    path = _utf16(settings_path)
    location = ctypes.c_void_p(ctypes.addressof(path))
    n.execute(ctypes.byref(location), ctypes.addressof(record))
    header = np.frombuffer(record, dtype=np.int32, count=3)
    points, rings = int(header[1]), int(header[2])
    # A view of the record, not a copy: [point][ring] -> x, y, z.
    capacity = n.layout.capacity
    grid = np.frombuffer(record, dtype=np.float64, count=capacity * capacity * 3,
                         offset=n.layout.points_offset).reshape(capacity, capacity, 3)
    mesh = n.mesh(ctypes.addressof(record))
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
        # Rings that collapsed to one point (each cap's centre, a zero-width end), as the mesh rules
        # judge it.
        poles = np.ctypeslib.as_array(mesh.contents.collapsed, shape=(rings,)).astype(bool) if rings else \
            np.zeros(0, dtype=bool)
    finally:
        n.mesh_free(mesh)
    point, ring = source % max(points, 1), source // max(points, 1)
    positions = grid.reshape(-1, 3)[point * capacity + ring]  # a copy: the record is used again
    return Generated(positions, triangles, capped, source, points, rings, poles)


_request_folder = None


def request(values):
    """The plug-in's mesh for `values` (key to number, as a file writes them)."""
    global _request_folder
    # One private folder for the session's requests: making and removing one per request cost more
    # than the request itself.
    if _request_folder is None or not os.path.isdir(_request_folder):
        _request_folder = tempfile.mkdtemp(prefix="vortell_")
        atexit.register(shutil.rmtree, _request_folder, True)
    path = os.path.join(_request_folder, "settings.ini")
    # The plug-in's own settings file for this request, written whole over the last one and cut to its
    # length. Not truncated to nothing first: on ext4 a file truncated and written again is flushed to
    # the disk when closed, which took milliseconds, more than all the rest of an edit.
    text = ("\r\n".join(["[Setup]"] + _request_lines(values)) + "\r\n").encode("ascii")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | getattr(os, "O_BINARY", 0), 0o600)
    try:
        os.write(descriptor, text)
        os.ftruncate(descriptor, len(text))
    finally:
        os.close(descriptor)
    return generate(path)
