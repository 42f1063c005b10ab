# The add-on where its native libraries cannot load (another system or processor), headless:
#   blender -b --factory-startup --python-exit-code 1 --python unsupported_platform_test.py -- ZIP
# The installed add-on's libraries are replaced by files no loader takes, as a Linux library is on
# macOS or on ARM. The add-on still enables without a traceback; the panel says which platforms it
# needs; its operators are greyed out and make nothing; a frame change passes over a tube of the file.
import contextlib
import io
import os
import sys

import addon_utils
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_support import arguments, check, finish, install_addon

ZIP = arguments()[0]
MESSAGE = "Vortell needs Linux on x86-64 or 64-bit Windows"


class Layout:
    """Stands in for a panel's layout: keeps the labels drawn, takes every other call."""

    def __init__(self):
        self.labels = []

    def label(self, text="", **_options):
        self.labels.append(text)

    def __getattr__(self, _name):
        return lambda *arguments, **options: self

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)


def main():
    install_addon(ZIP, enable=False)
    lib = os.path.join(bpy.utils.user_resource("SCRIPTS", path="addons"), "vortell_blender", "lib")
    replaced = [name for name in os.listdir(lib) if name.endswith((".so", ".dll"))]
    for name in replaced:
        with open(os.path.join(lib, name), "wb") as f:
            f.write(b"\x7fELF but not for this machine")
    check("vortell.so" in replaced and "libvortell_host.so" in replaced, "the libraries replaced: %s" % replaced)

    errors = io.StringIO()
    with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()) as said:
        bpy.ops.preferences.addon_enable(module="vortell_blender")
    check(addon_utils.check("vortell_blender") == (True, True), "the add-on enables")
    check("Traceback" not in errors.getvalue() + said.getvalue(), "no traceback: %s" % errors.getvalue())
    check(MESSAGE in said.getvalue(), "the console says why: %r" % said.getvalue())
    import vortell_blender as addon

    objects = len(bpy.data.objects)
    check(not bpy.ops.mesh.vortell_tube_add.poll(), "adding a tube is greyed out")
    try:
        bpy.ops.mesh.vortell_tube_add()
        check(False, "adding a tube runs")
    except RuntimeError as error:
        check(MESSAGE in str(error), "adding a tube says why: %s" % error)
    check(len(bpy.data.objects) == objects, "nothing is made")

    # A tube of a file made where the libraries load: the panel shows the message instead of settings.
    bpy.ops.mesh.primitive_cube_add()
    cube = bpy.context.active_object
    cube.vortell.is_vortell = True
    for operator in (bpy.ops.object.vortell_regenerate, bpy.ops.object.vortell_load_settings,
                     bpy.ops.object.vortell_save_settings):
        check(not operator.poll(), "%s is greyed out" % operator.idname_py())
    panel = addon.panel.OBJECT_PT_vortell
    check(panel.poll(bpy.context), "the panel shows")
    stand_in = Layout()
    panel.draw(type("Drawn", (), {"layout": stand_in})(), bpy.context)
    check(stand_in.labels == [MESSAGE], "the panel says which platforms it needs: %s" % stand_in.labels)
    scene = bpy.context.scene
    vertices = len(cube.data.vertices)
    addon.settings._on_frame_change(scene, bpy.context.evaluated_depsgraph_get())
    scene.frame_set(7)
    check(len(cube.data.vertices) == vertices, "a frame change leaves the tube's mesh alone")
    bpy.ops.preferences.addon_disable(module="vortell_blender")
    check(addon_utils.check("vortell_blender")[1] is False, "and disables")


main()
finish()
