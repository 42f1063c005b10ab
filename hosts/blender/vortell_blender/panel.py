# The tube's settings in the object's properties, with the settings file's load and save.

import bpy

from . import native, settings
from .operators import OBJECT_OT_vortell_load_settings, OBJECT_OT_vortell_regenerate, OBJECT_OT_vortell_save_settings


class OBJECT_PT_vortell(bpy.types.Panel):
    bl_label = "Vortell"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "object"

    @classmethod
    def poll(cls, context):
        # Where the native libraries do not load, every object's panel says so: the add-on makes nothing.
        if not native.available():
            return context.object is not None
        return settings.is_tube(context.object)

    def draw(self, context):
        layout = self.layout
        if not native.available():
            layout.label(text=native.UNSUPPORTED, icon="ERROR")
            return
        layout.use_property_split = True
        layout.use_property_decorate = False
        holder = context.object.vortell
        if holder.changed_by_hand:
            # Settings changed now would not reach the mesh: the user chooses to replace it.
            box = layout.box()
            box.alert = True
            box.label(text="The mesh was changed by hand; settings no longer make it", icon="ERROR")
            box.operator(OBJECT_OT_vortell_regenerate.bl_idname, icon="FILE_REFRESH")
        elif holder.notes:
            layout.label(text=holder.notes, icon="INFO")
        for setting in native.schema():
            layout.prop(holder, setting.key)
        row = layout.row()
        row.operator(OBJECT_OT_vortell_load_settings.bl_idname, icon="FILE_FOLDER")
        row.operator(OBJECT_OT_vortell_save_settings.bl_idname, icon="FILE_TICK")


def register():
    bpy.utils.register_class(OBJECT_PT_vortell)


def unregister():
    bpy.utils.unregister_class(OBJECT_PT_vortell)
