# The tube's settings as Blender properties, declared from the schema libvortell_host exports, so that
# the add-on shows the settings the plug-in reads and no list of its own.
#
# Each property is named as its key in the settings file (saved .blend files and scripts use these
# names) and holds the value as a file writes it: the turns in tenths, the rest as integers. Choices
# are enums whose item numbers are the values a file writes, so a .blend saved while they were plain
# integer properties reads as the same choice.

import contextlib

import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty

from . import native

# Identifier to value and value to identifier of each choice setting, filled as the enums are declared.
_choice_values = {}
_choice_identifiers = {}


def choice_identifier(label):
    """The Python name of a named choice: "33 × 33" is "33X33", "circle" "CIRCLE"."""
    text = label.replace("×", "x").upper()
    return "".join(c for c in text if c.isascii() and c.isalnum()) or "_"


def _description(setting):
    text = setting.description
    if setting.unit:
        text += " Unit: " + setting.unit + "."
    if setting.clamp:
        text += " Before use: " + setting.clamp + "."
    return text


def declare(setting, update=None):
    """A property for one setting. Sliders offer the schema's range, but any value of the setting's
    kind can be typed or loaded: the plug-in takes it, and clamps only where the schema says."""
    common = {"name": setting.label or setting.key, "description": _description(setting)}
    if update is not None:
        common["update"] = update
    if setting.kind == native.FLAG:
        return BoolProperty(default=bool(setting.default), **common)
    if setting.kind == native.CHOICE:
        items = [(choice_identifier(label), label, label, value) for value, label in setting.choices]
        _choice_values[setting.key] = {item[0]: item[3] for item in items}
        _choice_identifiers[setting.key] = {item[3]: item[0] for item in items}
        default = _choice_identifiers[setting.key][native.choice_for(setting, setting.default)]
        return EnumProperty(items=items, default=default, **common)
    if setting.kind == native.DECIMAL:
        # One step of the slider is one tenth of a turn, the unit a file writes.
        return FloatProperty(default=setting.default, soft_min=setting.slider_min, soft_max=setting.slider_max,
                             step=100, precision=1, **common)
    return IntProperty(default=int(setting.default), soft_min=int(setting.slider_min),
                       soft_max=int(setting.slider_max), **common)


def declarations(update=None):
    return {setting.key: declare(setting, update) for setting in native.schema()}


def values_of(holder):
    """The settings of an object or an operator as numbers, by key, as a file writes them."""
    values = {}
    for setting in native.schema():
        value = getattr(holder, setting.key)
        values[setting.key] = _choice_values[setting.key][value] if setting.kind == native.CHOICE else value
    return values


_suspended = False


@contextlib.contextmanager
def suspended():
    """Property changes inside make no new mesh: a caller setting several builds one when done."""
    global _suspended
    _suspended = True
    try:
        yield
    finally:
        _suspended = False


def assign(holder, values):
    """Sets the properties from numbers by key, as a file writes them. A value no named choice stands
    for becomes the choice the plug-in makes of it; other values are kept as the property holds them."""
    with suspended():
        for setting in native.schema():
            value = values[setting.key]
            if setting.kind == native.CHOICE:
                value = _choice_identifiers[setting.key][native.choice_for(setting, value)]
            elif setting.kind == native.FLAG:
                value = bool(value)
            elif setting.kind == native.INTEGER:
                value = int(value)
            else:
                value = float(value)
            setattr(holder, setting.key, value)


def is_tube(obj):
    """Whether the object is a Vortell tube, whose settings the panel and its operators edit."""
    return obj is not None and obj.vortell.is_vortell


def _regenerate(self, _context):
    if _suspended or not self.is_vortell:
        return
    obj = self.id_data
    if obj is not None and obj.type == "MESH":
        native.build_mesh(obj.data, values_of(self))


class VortellSettings(bpy.types.PropertyGroup):
    """The settings of a Vortell tube, kept on its object"""
    is_vortell: BoolProperty(default=False, options={"HIDDEN"})


def register():
    # The schema is read now, not at import: the native libraries load when the add-on is enabled.
    VortellSettings.__annotations__.update(declarations(update=_regenerate))
    bpy.utils.register_class(VortellSettings)
    bpy.types.Object.vortell = bpy.props.PointerProperty(type=VortellSettings)


def unregister():
    del bpy.types.Object.vortell
    bpy.utils.unregister_class(VortellSettings)
