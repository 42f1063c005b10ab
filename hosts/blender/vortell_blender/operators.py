# The add-on's operators: add a tube, and load or save the settings file of the active one.

import subprocess

import bpy
from bpy.props import StringProperty
from bpy_extras import object_utils
from bpy_extras.io_utils import ExportHelper, ImportHelper

from . import native, settings


class MESH_OT_vortell_tube_add(bpy.types.Operator, object_utils.AddObjectHelper):
    """Add a helical tube made by the Vortell plug-in"""
    bl_idname = "mesh.vortell_tube_add"
    bl_label = "Vortell Tube"
    bl_options = {"REGISTER", "UNDO"}
    # The settings' properties are added at registration, from the schema.

    def execute(self, context):
        values = settings.values_of(self)
        mesh_data = bpy.data.meshes.new("Vortell Tube")
        native.build_mesh(mesh_data, values)
        # In edit mode Blender's helper joins the new mesh into the edited one, as Add > Mesh does;
        # the joined geometry is plain mesh then, with no settings of its own.
        editing = context.mode == "EDIT_MESH"
        obj = object_utils.object_data_add(context, mesh_data, operator=self)
        if not editing:
            settings.assign(obj.vortell, values)
            obj.vortell.is_vortell = True
        return {"FINISHED"}


def _poll_tube(cls, context):
    return settings.is_tube(context.object)


class OBJECT_OT_vortell_load_settings(bpy.types.Operator, ImportHelper):
    """Read the tube's settings from a settings file, as the plug-in reads it"""
    bl_idname = "object.vortell_load_settings"
    bl_label = "Load settings file"
    bl_options = {"REGISTER", "UNDO"}
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(_poll_tube)

    def execute(self, context):
        try:
            values = native.read_settings(self.filepath)
        except OSError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        obj = context.object
        settings.assign(obj.vortell, {s.key: v for s, v in zip(native.schema(), values)})
        # The mesh of what the properties now hold, so that the panel and the shape agree.
        native.build_mesh(obj.data, settings.values_of(obj.vortell))
        return {"FINISHED"}


class OBJECT_OT_vortell_save_settings(bpy.types.Operator, ExportHelper):
    """Write the tube's settings into a settings file, changing nothing else in it"""
    bl_idname = "object.vortell_save_settings"
    bl_label = "Save settings file"
    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})

    poll = classmethod(_poll_tube)

    def execute(self, context):
        # The tool edits the file as `vortell set` does: other sections and keys keep their bytes.
        assignments = native.setting_lines(settings.values_of(context.object.vortell))
        result = subprocess.run([native.tool_path(), "set", self.filepath, *assignments, "--quiet"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.report({"ERROR"}, result.stderr.strip() or "vortell set failed")
            return {"CANCELLED"}
        return {"FINISHED"}


def menu_func(self, _context):
    self.layout.operator(MESH_OT_vortell_tube_add.bl_idname, icon="MOD_SCREW")


CLASSES = (MESH_OT_vortell_tube_add, OBJECT_OT_vortell_load_settings, OBJECT_OT_vortell_save_settings)


def register():
    MESH_OT_vortell_tube_add.__annotations__.update(settings.declarations())
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.VIEW3D_MT_mesh_add.append(menu_func)


def unregister():
    bpy.types.VIEW3D_MT_mesh_add.remove(menu_func)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
