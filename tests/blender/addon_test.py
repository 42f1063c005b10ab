# The Vortell add-on in Debian's Blender, headless:
#   blender -b --factory-startup --python-exit-code 1 --python addon_test.py -- ZIP VORTELL OUT_DIR
# The ZIP installs and enables; for a table of settings the add-on's mesh has the vertices and faces of
# `vortell mesh` to PLY, its coordinates rounded to single precision and its volume; capped meshes are
# manifold with outward normals; the add operator places the tube as Blender's add operators do;
# loading a file turns values that no named choice stands for into the plug-in's choice and keeps the
# rest; editing a property regenerates the mesh and keeps modifiers and materials; a settings file
# saved and loaded gives the same properties; a .blend keeps them, choices stored as integers. Renders a
# picture to OUT_DIR.
import os
import subprocess
import sys
import tempfile

import bmesh
import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_support import add_tube, arguments, check, choice, finish, install_addon, run_each

ZIP, TOOL, OUT = arguments()[:3]


def read_ply(path):
    """Vertices (doubles) and triangles of the tool's binary PLY."""
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().split("\n")
    vertices = int([l for l in header if l.startswith("element vertex")][0].split()[2])
    faces = int([l for l in header if l.startswith("element face")][0].split()[2])
    points = np.frombuffer(data, dtype="<f8", count=vertices * 3, offset=end).reshape(-1, 3)
    rows = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("v", "<u4", 3)]), count=faces,
                         offset=end + vertices * 24)
    return points, rows["v"]


def signed_volume(points, triangles):
    a, b, c = (points[triangles[:, k]] for k in range(3))
    return float(np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0)


def blender_mesh(obj):
    mesh = obj.data
    points = np.array([v.co[:] for v in mesh.vertices], dtype=np.float64)
    triangles = np.array([p.vertices[:] for p in mesh.polygons], dtype=np.int64).reshape(-1, 3)
    return points, triangles


def tube_settings(obj):
    return {setting.key: getattr(obj.vortell, setting.key) for setting in addon.native.schema()}


def settings_properties():
    return bpy.types.Object.bl_rna.properties["vortell"].fixed_type.properties


def as_properties(numbers):
    """Numbers as a file writes them, as the add-on's properties take them (choices by identifier)."""
    kinds = {setting.key: setting.kind for setting in addon.native.schema()}
    return {key: choice(key, value) if kinds[key] == addon.native.CHOICE else value for key, value in numbers.items()}


def check_against_tool(obj, ini, label):
    """The object's mesh is what `vortell mesh` makes of the settings file `ini`."""
    ply = os.path.splitext(ini)[0] + ".ply"
    subprocess.run([TOOL, "mesh", ini, "-o", ply, "--quiet"], check=True)
    tool_points, tool_triangles = read_ply(ply)
    points, triangles = blender_mesh(obj)
    check(len(points) == len(tool_points), label + ": vertex count")
    check(len(triangles) == len(tool_triangles), label + ": face count")
    if len(points) != len(tool_points) or len(triangles) != len(tool_triangles):
        return
    check(np.array_equal(points.astype(np.float32), tool_points.astype(np.float32)),
          label + ": coordinates are the plug-in's in single precision")
    check(np.array_equal(triangles, tool_triangles.astype(np.int64)), label + ": the same triangles")
    if obj.vortell.isCylinder:
        return
    volume, tool_volume = signed_volume(points, triangles), signed_volume(tool_points, tool_triangles.astype(np.int64))
    check(abs(volume - tool_volume) <= 1e-6 * abs(tool_volume), label + ": volume")
    check(volume > 0, label + ": normals outward")
    bm = bmesh.new()
    bm.from_mesh(obj.data)
    check(all(e.is_manifold for e in bm.edges), label + ": manifold")
    check(bm.calc_volume(signed=True) > 0, label + ": outward in Blender's own measure")
    bm.free()


def write_ini(path, numbers):
    """A settings file with these entries, all integers (no decimal symbol involved); the plug-in's
    defaults for the rest."""
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write("[Setup]\r\n" + "".join("%s=%d\r\n" % item for item in numbers.items()))


def main():
    global addon
    addon = install_addon(ZIP)
    check(hasattr(bpy.types.Object, "vortell"), "the add-on registers its settings")
    keys = [setting.key for setting in addon.native.schema()]
    check(all(key in settings_properties() for key in keys) and len(keys) == 14,
          "a property for each of the schema's settings: %s" % keys)
    for setting in addon.native.schema():
        if setting.kind == addon.native.CHOICE:
            items = [(item.value, item.name) for item in settings_properties()[setting.key].enum_items]
            check(items == list(setting.choices),
                  "%s: the schema's named choices, numbered as a file writes them: %s" % (setting.key, items))

    work = tempfile.mkdtemp(prefix="vortell_blender_")
    # Each case as numbers a file writes; the tool writes the file from them, not the add-on. The first
    # is the add-on's defaults against the plug-in's own.
    cases = [{}]
    for resolution in range(7):
        for shape in (0, 2, 5):
            cases.append(dict(VortellAR=resolution, ShapeNum=shape, isCylinder=int(resolution % 2 == 1),
                              ShapeCrystallized=int(shape == 2 and resolution in (3, 5)),
                              Clockwize=1 if shape != 5 else -1, TotalVortells=30 + 5 * resolution))
    for k, numbers in enumerate(cases):
        label = "case %d %s" % (k, numbers)
        obj = add_tube(**as_properties(numbers))
        ini = os.path.join(work, "case%d.ini" % k)
        write_ini(ini, numbers)
        check_against_tool(obj, ini, label)
        bpy.data.objects.remove(obj)

    # Blender's helper for new objects places the tube (the redo panel's location and rotation).
    obj = add_tube(location=(1.0, 2.0, 3.0), rotation=(0.0, 0.0, 0.5), ShapeNum=choice("ShapeNum", 1))
    check(tuple(obj.location) == (1.0, 2.0, 3.0) and abs(obj.rotation_euler.z - 0.5) < 1e-6
          and obj.vortell.ShapeNum == choice("ShapeNum", 1) and obj.vortell.is_vortell,
          "the tube at the location and rotation asked for, its settings on it")
    bpy.data.objects.remove(obj)

    # Loading a file: values no named choice stands for become the choice the plug-in makes of them,
    # every other value stays as the file has it, even beyond the sliders; the mesh stays the plug-in's.
    loads = [
        ("choice_beyond_names", dict(VortellAR=7, ShapeNum=9, Clockwize=-3, WidthTop=25, ShapeRotated=5),
         dict(VortellAR=0, ShapeNum=6, Clockwize=-3, WidthTop=25, ShapeRotated=True)),
        ("choice_below_names", dict(VortellAR=-1, ShapeNum=-3, TotalVortells=-20, WidthTop=1000, ZPosTop=-50),
         dict(VortellAR=0, ShapeNum=0, TotalVortells=-20.0, WidthTop=1000, ZPosTop=-50)),
    ]
    for name, numbers, expected in loads:
        obj = add_tube(ShapeNum=choice("ShapeNum", 3), WidthBtm=40)
        ini = os.path.join(work, name + ".ini")
        write_ini(ini, numbers)
        check(bpy.ops.object.vortell_load_settings(filepath=ini) == {"FINISHED"}, name + ": load")
        loaded = tube_settings(obj)
        wanted = as_properties(expected)
        check(all(loaded[key] == value for key, value in wanted.items()) and loaded["WidthBtm"] == 20,
              "%s: loaded %s, expected %s and the rest defaults" % (name, loaded, wanted))
        check_against_tool(obj, ini, name)
        bpy.data.objects.remove(obj)

    # Editing a property regenerates the mesh in place; a modifier and a material stay.
    obj = add_tube(WidthTop=20)
    obj.modifiers.new("smooth", "SUBSURF")
    material = bpy.data.materials.new("steel")
    obj.data.materials.append(material)
    before, _ = blender_mesh(obj)
    obj.vortell.WidthTop = 40
    after, _ = blender_mesh(obj)
    check(not np.array_equal(before, after), "editing WidthTop changes the mesh")
    check(len(obj.modifiers) == 1 and obj.modifiers[0].type == "SUBSURF", "the modifier stays")
    check(len(obj.data.materials) == 1 and obj.data.materials[0] == material, "the material stays")
    obj.vortell.VortellAR = choice("VortellAR", 2)
    ini = os.path.join(work, "edited.ini")
    write_ini(ini, dict(WidthTop=40, VortellAR=2))
    check_against_tool(obj, ini, "edited in the panel's properties")

    # Saved through the host library's editor and loaded back: the same properties.
    obj.vortell.TotalVortells = 45.0
    obj.vortell.ShapeNum = choice("ShapeNum", 3)
    obj.vortell.ShapeRotated = True
    saved = tube_settings(obj)
    ini = os.path.join(work, "saved.ini")
    with open(ini, "wb") as f:
        f.write(b"[Host]\r\nData=keep\r\n")
    check(bpy.ops.object.vortell_save_settings(filepath=ini) == {"FINISHED"}, "save settings file")
    check(open(ini, "rb").read().startswith(b"[Host]\r\nData=keep\r\n[Setup]\r\n"), "saving keeps the host's data")
    obj.vortell.ShapeNum = choice("ShapeNum", 0)
    obj.vortell.TotalVortells = 10.0
    check(bpy.ops.object.vortell_load_settings(filepath=ini) == {"FINISHED"}, "load settings file")
    check(tube_settings(obj) == saved, "loaded back: %s, saved: %s" % (tube_settings(obj), saved))

    # A picture of it with Blender's own renderer.
    scene = bpy.context.scene
    for other in list(scene.objects):
        if other != obj:
            bpy.data.objects.remove(other)
    obj.modifiers.clear()
    obj.vortell.ShapeNum = choice("ShapeNum", 0)
    obj.vortell.VortellAR = choice("VortellAR", 4)
    obj.vortell.TotalVortells = 50.0
    obj.vortell.WidthTop = 30
    obj.vortell.WidthBtm = 30
    material.use_nodes = True
    shader = material.node_tree.nodes.get("Principled BSDF")
    shader.inputs["Base Color"].default_value = (0.12, 0.32, 0.62, 1.0)
    shader.inputs["Metallic"].default_value = 0.6
    shader.inputs["Roughness"].default_value = 0.3
    bpy.ops.object.shade_smooth()
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    camera.location = (4.2, -4.2, 2.6)
    camera.rotation_euler = (1.17, 0.0, 0.785)
    scene.camera = camera
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.data.energy = 3.0
    sun.rotation_euler = (0.7, 0.2, 0.9)
    scene.collection.objects.link(sun)
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.8, 0.83, 0.88, 1.0)
    scene.world = world
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 32
    scene.cycles.use_denoising = False  # Debian builds Blender without the denoiser
    scene.render.resolution_x, scene.render.resolution_y = 480, 360
    scene.render.filepath = os.path.join(OUT, "blender.png")
    bpy.ops.render.render(write_still=True)
    check(os.path.getsize(scene.render.filepath) > 10000, "the rendered picture")

    # A .blend keeps the settings. A choice is stored as the integer a file writes, as the integer
    # properties of earlier versions stored it: set raw, as such a .blend holds it, it reads as that
    # choice after saving and reopening, and the tube still regenerates.
    obj.vortell["VortellAR"] = 5
    obj.vortell["ShapeNum"] = 4
    name = obj.name
    blend = os.path.join(work, "tube.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    bpy.ops.wm.open_mainfile(filepath=blend)
    obj = bpy.data.objects[name]
    numbers = dict(TotalVortells=50, WidthTop=30, WidthBtm=30, VortellAR=5, ShapeNum=4, ShapeRotated=1)
    expected = as_properties(numbers)
    check(obj.vortell.is_vortell and all(getattr(obj.vortell, key) == value for key, value in expected.items()),
          "reopened: %s, expected %s" % (tube_settings(obj), expected))
    obj.vortell.WidthTop = numbers["WidthTop"] = 35
    ini = os.path.join(work, "reopened.ini")
    write_ini(ini, numbers)
    check_against_tool(obj, ini, "edited after reopening")


run_each((main,))
finish()
