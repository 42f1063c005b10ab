# The tube's settings as Blender properties, declared from the schema libvortell_host exports, so that
# the add-on shows the settings the plug-in reads and no list of its own.
#
# Each property is named as its key in the settings file (saved .blend files and scripts use these
# names) and holds the value as a file writes it: the turns in tenths, the rest as integers. Choices
# are enums whose item numbers are the values a file writes, so a .blend saved while they were plain
# integer properties reads as the same choice.

import ast
import contextlib

import bmesh
import bpy
from bpy.app.handlers import persistent
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty, StringProperty

from . import native, tube_mesh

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
    """The properties of every setting; `update(holder, key)` is called when one is set."""
    def updater(key):
        return None if update is None else (lambda holder, _context: update(holder, key))
    return {setting.key: declare(setting, updater(setting.key)) for setting in native.schema()}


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


def _snapshot(values):
    """The values a mesh was made from, to tell later whether an animation or a driver changed them."""
    return repr([values[setting.key] for setting in native.schema()])


def regenerate(obj, force=False, values=None):
    """Makes the tube's mesh anew from its settings (or `values`, by key, those an animation gives),
    also in Edit Mode (the edited mesh gets the new shape at once), keeping the user's work on the
    faces (tube_mesh.build). A mesh changed by hand is kept, and the object marked, unless `force`.
    Linked duplicates get the same settings. Returns the sentences on what could not be kept, or None
    when nothing was made."""
    holder = obj.vortell
    mesh = obj.data
    editing = mesh.is_editmode
    work = mesh
    if editing:
        # The edit-mode mesh as it stands, in a copy outside Edit Mode whose layers can be read and
        # written; the edited mesh takes the result at once.
        obj.update_from_editmode()
        work = mesh.copy()
    if values is None:
        values = values_of(holder)
    try:
        return _regenerate_into(obj, work, values, force)
    finally:
        if editing:
            bm = bmesh.from_edit_mesh(mesh)
            # The select mode as the user had it: from_mesh starts over in vertex mode, in which
            # leaving Edit Mode would select every face whose vertices all are.
            select_mode = bm.select_mode
            bm.clear()
            bm.from_mesh(work)
            bm.select_mode = select_mode
            bmesh.update_edit_mesh(mesh)
            for key in (tube_mesh.FINGERPRINT_KEY, tube_mesh.SIZE_KEY, tube_mesh.POLES_KEY, tube_mesh.TRANSFORM_KEY):
                if key in work:
                    mesh[key] = work[key]
            bpy.data.meshes.remove(work)


def _built_values(holder):
    """The values the tube's mesh was last made from, by key, or None when it does not say."""
    try:
        numbers = ast.literal_eval(holder.built)
    except (ValueError, SyntaxError):
        return None
    schema = native.schema()
    if not isinstance(numbers, list) or len(numbers) != len(schema):
        return None
    return {setting.key: number for setting, number in zip(schema, numbers)}


def _regenerate_into(obj, work, values, force):
    holder = obj.vortell
    mesh = obj.data
    # A mesh moved, turned or scaled as a whole is still the tube: it keeps that transform.
    hand_made = tube_mesh.changed_by_hand(work)
    if hand_made and _built_values(holder) is not None:
        hand_made = not tube_mesh.adopt_transform(work, _built_values(holder))
    if not force and hand_made:
        holder.changed_by_hand = True
        holder.notes = ("The mesh was changed by hand (a modifier applied or an edit): the settings no "
                        "longer make it.\nRegenerate replaces it with the tube.")
        print("Vortell: %s: %s" % (obj.name, holder.notes.replace("\n", " ")))
        return None
    notes = tube_mesh.build(work, values, obj)
    holder.changed_by_hand = False
    # The notes stay until the user dismisses them or acts again (loads, regenerates): an edit that
    # keeps everything says nothing new and leaves the last ones to be read.
    if notes:
        holder.notes = "\n".join(notes)
    holder.built = _snapshot(values)
    for note in notes:
        print("Vortell: %s: %s" % (obj.name, note))
    # Linked duplicates share the mesh: they share its settings too. (A mesh of one object is the
    # usual case: no need to look through every object of the file.)
    for other in bpy.data.objects if mesh.users > 1 else ():
        if other is not obj and other.data == mesh and other.vortell.is_vortell:
            assign(other.vortell, values)
            other.vortell.changed_by_hand = False
            other.vortell.notes = holder.notes
            other.vortell.built = holder.built
    return notes


def _regenerate(self, key):
    if _suspended or not self.is_vortell:
        return
    # A value the user set is written by Save wherever the file's text differs, also when the file's
    # value means the same (a malformed WidthBtm=abc reads as the default the user sets).
    if key not in self.touched.split():
        self.touched = " ".join(self.touched.split() + [key])
    obj = self.id_data
    if obj is not None and obj.type == "MESH":
        regenerate(obj)


@persistent
def _on_frame_change(scene, depsgraph=None):
    """Keyframes and drivers change the settings without their update callbacks: a tube whose
    settings differ from the ones its mesh was made from is made again. The settings are read from
    the depsgraph that changed frame: a render evaluates the animation in a depsgraph of its own and
    leaves the original object's values at the frame shown, so the original's would give every rendered
    frame the shape of that one. The mesh written is the original's, which that depsgraph evaluates
    again (Blender re-evaluates what frame_change_post handlers change)."""
    if native.available():
        _follow_animation(scene, depsgraph, driven_only=False)


_following = False


@persistent
def _on_depsgraph_update(scene, depsgraph=None):
    """A driver fed by another object, or by a property, changes its setting whenever that changes,
    without a frame change: after each evaluation the driven tubes are compared with what their mesh
    was made from. Only tubes with drivers are looked at, so the many updates of an ordinary edit cost
    next to nothing; the mesh written here is evaluated again, and then agrees, which ends it."""
    global _following
    if _following or not native.available():
        return
    _following = True
    try:
        _follow_animation(scene, depsgraph, driven_only=True)
    finally:
        _following = False


def _driven(obj):
    animation = obj.animation_data
    return animation is not None and any(f.data_path.startswith("vortell.") for f in animation.drivers)


def _follow_animation(scene, depsgraph, driven_only):
    shown = {}  # per mesh, the tube whose settings it shows at this frame
    for obj in scene.objects:
        if obj.type != "MESH" or not obj.vortell.is_vortell or obj.vortell.changed_by_hand:
            continue
        if driven_only and not _driven(obj):
            continue
        animated = obj.evaluated_get(depsgraph) if depsgraph is not None else obj
        values = values_of(animated.vortell)
        now = _snapshot(values)
        first = shown.setdefault(obj.data.name, (obj, now))
        if first[0] is not obj:
            # Linked duplicates share one mesh: animated to different settings, one of them shows.
            if first[1] != now:
                note = ("linked duplicates \"%s\" and \"%s\" share one mesh but their animations give "
                        "different settings: the mesh shows those of \"%s\"" % (first[0].name, obj.name, first[0].name))
                for holder in (first[0].vortell, obj.vortell):
                    if note not in holder.notes.split("\n"):
                        holder.notes = "\n".join([n for n in holder.notes.split("\n") if n] + [note])
            continue
        if not obj.vortell.built:
            # A tube saved before the add-on kept this: its mesh is taken as made from its settings.
            obj.vortell.built = now
        elif obj.vortell.built != now:
            regenerate(obj, values=values)


class VortellSettings(bpy.types.PropertyGroup):
    """The settings of a Vortell tube, kept on its object"""
    is_vortell: BoolProperty(default=False, options={"HIDDEN"})
    # The settings the mesh was made from, and what the last regenerations could not keep or found,
    # a sentence a line, until the user dismisses them.
    built: StringProperty(default="", options={"HIDDEN"})
    notes: StringProperty(default="", options={"HIDDEN"})
    # The keys of the settings the user set since the last load, for Save.
    touched: StringProperty(default="", options={"HIDDEN"})
    changed_by_hand: BoolProperty(default=False, options={"HIDDEN"})


def register():
    # The schema is read now, not at import: the native libraries load when the add-on is enabled. Where
    # they cannot, the object keeps only the marks (a tube made elsewhere stays a tube in the file).
    if native.available():
        VortellSettings.__annotations__.update(declarations(update=_regenerate))
    bpy.utils.register_class(VortellSettings)
    bpy.types.Object.vortell = bpy.props.PointerProperty(type=VortellSettings)
    bpy.app.handlers.frame_change_post.append(_on_frame_change)
    bpy.app.handlers.depsgraph_update_post.append(_on_depsgraph_update)


def unregister():
    if _on_frame_change in bpy.app.handlers.frame_change_post:
        bpy.app.handlers.frame_change_post.remove(_on_frame_change)
    if _on_depsgraph_update in bpy.app.handlers.depsgraph_update_post:
        bpy.app.handlers.depsgraph_update_post.remove(_on_depsgraph_update)
    del bpy.types.Object.vortell
    bpy.utils.unregister_class(VortellSettings)
