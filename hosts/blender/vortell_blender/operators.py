# The add-on's operators: add a tube, load or save the settings file of the active one, and make a
# tube whose mesh was changed by hand anew.

import os

import bpy
from bpy.props import StringProperty
from bpy_extras import object_utils
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import native, settings, tube_mesh


class MESH_OT_vortell_tube_add(bpy.types.Operator, object_utils.AddObjectHelper):
    """Add a helical tube made by the Vortell plug-in"""
    bl_idname = "mesh.vortell_tube_add"
    bl_label = "Vortell Tube"
    bl_options = {"REGISTER", "UNDO"}
    # The settings' properties are added at registration, from the schema.

    @classmethod
    def poll(cls, context):
        return _poll_native(cls)

    def execute(self, context):
        # A tube is an object of its own with its settings: a mesh being edited is left first (its edits
        # kept), rather than getting the tube joined in as plain geometry without settings.
        if context.mode == "EDIT_MESH":
            bpy.ops.object.mode_set(mode="OBJECT")
        values = settings.values_of(self)
        mesh_data = bpy.data.meshes.new("Vortell Tube")
        tube_mesh.build(mesh_data, values)
        obj = object_utils.object_data_add(context, mesh_data, operator=self)
        settings.assign(obj.vortell, values)
        obj.vortell.is_vortell = True
        obj.vortell.built = settings._snapshot(values)
        return {"FINISHED"}


def _poll_native(cls):
    """Whether the native libraries load; where they do not, the greyed-out entry's tooltip says why."""
    if native.available():
        return True
    if hasattr(cls, "poll_message_set"):
        cls.poll_message_set(native.UNSUPPORTED)
    return False


def _poll_tube(cls, context):
    return _poll_native(cls) and settings.is_tube(context.object)


class OBJECT_OT_vortell_load_settings(bpy.types.Operator, ImportHelper):
    """Read the tube's settings from a settings file, as the plug-in reads it"""
    bl_idname = "object.vortell_load_settings"
    bl_label = "Load settings file"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(_poll_tube)

    def execute(self, context):
        # The tool's own words for what is wrong with the file; a file that is not there changes nothing.
        try:
            warnings = native.settings_warnings(self.filepath)
            if not os.path.isfile(self.filepath):
                self.report({"ERROR"}, warnings[0] if warnings else self.filepath + ": no such file")
                return {"CANCELLED"}
            values = native.read_settings(self.filepath)
        except OSError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        for warning in warnings:
            self.report({"WARNING"}, warning)
        obj = context.object
        obj.vortell.notes = ""  # an action of its own: what it finds replaces the last notes
        settings.assign(obj.vortell, {s.key: v for s, v in zip(native.schema(), values)})
        obj.vortell.touched = ""
        # The mesh of what the properties now hold, so that the panel and the shape agree.
        if settings.regenerate(obj) is None:
            self.report({"WARNING"}, obj.vortell.notes.replace("\n", " "))
        return {"FINISHED"}


class OBJECT_OT_vortell_save_settings(bpy.types.Operator, ExportHelper):
    """Write the tube's settings into a settings file: those that differ from what the file gives,
    changing nothing else in it"""
    bl_idname = "object.vortell_save_settings"
    bl_label = "Save settings file"
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(_poll_tube)

    def execute(self, context):
        holder = context.object.vortell
        current = settings.values_of(holder)
        touched = set(holder.touched.split())
        try:
            # What the file gives now (the defaults for a new file): only what differs is written, so
            # a value the user did not touch keeps its text (VortellAR=7 stays 7). A value the user
            # set is written as set: the editor leaves a line that already says it as it is.
            given = native.read_settings(self.filepath)
            changes = {s.key: native.setting_text(s, current[s.key]) for s, old in zip(native.schema(), given)
                       if s.key in touched or not native.same_value(s, current[s.key], old)}
            # The host library's editor, the one `vortell set` uses: other sections and keys keep their
            # bytes, and the file is saved whole or not at all.
            if changes:
                native.edit_settings(self.filepath, changes)
            elif not os.path.exists(self.filepath):
                with open(self.filepath, "x", encoding="ascii", newline="") as f:
                    f.write("[Setup]\r\n")  # the defaults: a section with nothing to change
        except OSError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        return {"FINISHED"}


class OBJECT_OT_vortell_regenerate(bpy.types.Operator):
    """Make the tube's mesh anew from its settings, replacing changes made to the mesh by hand"""
    bl_idname = "object.vortell_regenerate"
    bl_label = "Regenerate"
    bl_options = {"REGISTER", "UNDO"}

    poll = classmethod(_poll_tube)

    def execute(self, context):
        context.object.vortell.notes = ""
        notes = settings.regenerate(context.object, force=True)
        for note in notes or ():
            self.report({"WARNING"}, note)
        return {"FINISHED"}


class OBJECT_OT_vortell_dismiss_notes(bpy.types.Operator):
    """Dismiss the tube's notes"""
    bl_idname = "object.vortell_dismiss_notes"
    bl_label = "Dismiss"
    bl_options = {"REGISTER", "UNDO", "INTERNAL"}

    @classmethod
    def poll(cls, context):
        return settings.is_tube(context.object) and bool(context.object.vortell.notes)

    def execute(self, context):
        context.object.vortell.notes = ""
        return {"FINISHED"}


def menu_func(self, _context):
    self.layout.operator(MESH_OT_vortell_tube_add.bl_idname, icon="MOD_SCREW")


CLASSES = (MESH_OT_vortell_tube_add, OBJECT_OT_vortell_load_settings, OBJECT_OT_vortell_save_settings,
           OBJECT_OT_vortell_regenerate, OBJECT_OT_vortell_dismiss_notes)


def register():
    if native.available():
        MESH_OT_vortell_tube_add.__annotations__.update(settings.declarations())
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.VIEW3D_MT_mesh_add.append(menu_func)


def unregister():
    bpy.types.VIEW3D_MT_mesh_add.remove(menu_func)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
