# Vortell for Blender: Blender as a host of the Vortell plug-in. The settings live on the object, the
# plug-in module makes the shape, and Blender shows it and edits it further.
#
# native.py calls the plug-in module and libvortell_host (the schema of the settings, the mesh rules,
# the settings file's editor and warnings); tube_mesh.py writes the tube into a Blender mesh keeping
# the user's work on it; settings.py declares the object's settings from that schema and regenerates;
# operators.py adds tubes and loads and saves settings files; panel.py shows the settings in the
# object's properties.

bl_info = {
    "name": "Vortell Tube",
    "author": "The Vortell authors",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "View3D > Add > Mesh > Vortell Tube; Properties > Object > Vortell",
    "description": "Helical tubes made by the Vortell plug-in module",
    "category": "Add Mesh",
}

if "bpy" in locals():
    # Reloading the add-on's scripts (F8, or a disable and enable) picks up edits of every module.
    import importlib

    native = importlib.reload(native)
    tube_mesh = importlib.reload(tube_mesh)
    settings = importlib.reload(settings)
    operators = importlib.reload(operators)
    panel = importlib.reload(panel)
else:
    from . import native, operators, panel, settings, tube_mesh

import bpy

_MODULES = (settings, operators, panel)


def register():
    for module in _MODULES:
        module.register()


def unregister():
    for module in reversed(_MODULES):
        module.unregister()
