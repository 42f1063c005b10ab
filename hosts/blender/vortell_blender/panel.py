# The tube's settings in the object's properties, with the settings file's load and save.

import textwrap

import bpy

from . import native, settings
from .operators import (OBJECT_OT_vortell_dismiss_notes, OBJECT_OT_vortell_load_settings, OBJECT_OT_vortell_regenerate,
                        OBJECT_OT_vortell_save_settings)

# About how wide a character of the interface's font is, in pixels at a resolution scale of 1.
CHARACTER_WIDTH = 7


def note_lines(notes, width):
    """The lines the panel shows for the notes: a sentence each, begun with a capital and ended with
    a full stop, wrapped to `width` characters; the second and later lines of a sentence indented."""
    lines = []
    for sentence in notes.split("\n"):
        sentence = sentence.strip()
        if not sentence:
            continue
        sentence = sentence[0].upper() + sentence[1:]
        if sentence[-1] not in ".!?":
            sentence += "."
        lines.append(textwrap.wrap(sentence, max(width, 10), subsequent_indent="  ", break_on_hyphens=False))
    return lines


def _characters(context):
    """How many characters a line of the panel holds: its width less the margins and the icon."""
    region = context.region
    scale = context.preferences.system.ui_scale
    return int((region.width if region is not None else 300) / (CHARACTER_WIDTH * scale)) - 6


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
            box = layout.box()
            column = box.column(align=True)
            for number, sentence in enumerate(note_lines(holder.notes, _characters(context))):
                for k, line in enumerate(sentence):
                    if number == 0 and k == 0:
                        row = column.row()
                        row.label(text=line, icon="INFO")
                        row.operator(OBJECT_OT_vortell_dismiss_notes.bl_idname, text="", icon="X", emboss=False)
                    else:
                        column.label(text=line, icon="BLANK1")  # under the first line's text
        for setting in native.schema():
            layout.prop(holder, setting.key)
        row = layout.row()
        row.operator(OBJECT_OT_vortell_load_settings.bl_idname, icon="FILE_FOLDER")
        row.operator(OBJECT_OT_vortell_save_settings.bl_idname, icon="FILE_TICK")


def register():
    bpy.utils.register_class(OBJECT_PT_vortell)


def unregister():
    bpy.utils.unregister_class(OBJECT_PT_vortell)
