# The add-on as a Blender user works with it, in Debian's Blender, headless:
#   blender -b --factory-startup --python-exit-code 1 --python user_work_test.py -- ZIP OUT_DIR
# An edit keeps smooth shading, auto smooth, UV maps, per-face materials and vertex groups (and says what
# a new grid size cannot keep), weights by grid place when the vertices change, seams when only the shape
# does; the tube has grid UVs; Load gives the plug-in's mesh of a file and warns
# as the tool does; Save writes only what differs from the file, as typed, through the host library;
# keyframes (in the viewport and in a rendered animation), shape keys, applied transforms, Edit Mode,
# adding during Edit Mode, linked duplicates and a mesh changed by hand.
import math
import os
import shutil
import sys
import tempfile
import traceback
import zipfile

import bpy
import numpy as np

ZIP, OUT = sys.argv[sys.argv.index("--") + 1:][:2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def choice(key, value):
    items = bpy.types.Object.bl_rna.properties["vortell"].fixed_type.properties[key].enum_items
    return next(item.identifier for item in items if item.value == value)


def add_tube(**settings):
    if bpy.context.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.mesh.vortell_tube_add(**settings)
    return bpy.context.active_object


def coordinates(mesh):
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    return co


# Auto smooth, a mesh setting until Blender 4.1.
AUTO_SMOOTH = "use_auto_smooth" in bpy.types.Mesh.bl_rna.properties


def edge_array(mesh, name, dtype):
    data = np.empty(len(mesh.edges), dtype=dtype)
    mesh.edges.foreach_get(name, data)
    return data


def face_array(mesh, name, dtype):
    data = np.empty(len(mesh.polygons), dtype=dtype)
    mesh.polygons.foreach_get(name, data)
    return data


def uv_array(mesh, name):
    data = np.empty(len(mesh.loops) * 2, dtype=np.float32)
    mesh.uv_layers[name].data.foreach_get("uv", data)
    return data.reshape(-1, 2)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("ascii"))


def run(operator, **arguments):
    """An operator's result, or the message it reported as an error (Blender raises those)."""
    try:
        return operator(**arguments)
    except RuntimeError as error:
        return str(error)


def fresh_scene():
    if bpy.context.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)


def test_grid_uvs():
    obj = add_tube(VortellAR=choice("VortellAR", 2))
    mesh = obj.data
    check(mesh.uv_layers.active is not None and mesh.uv_layers.active.name == "UVMap", "a new tube has a UV map")
    uv = uv_array(mesh, "UVMap")
    check(uv.min() >= -1e-6 and uv.max() <= 1 + 1e-6, "grid UVs lie in the unit square")
    # No face spans the seam backwards: every face's UVs cover a small part of the square.
    spans = np.ptp(uv.reshape(-1, 3, 2)[:, :, 0], axis=1)
    check(spans.max() < 0.25, "no face's UVs run around the seam (widest %.3f)" % spans.max())
    areas = np.cross(*(np.diff(uv.reshape(-1, 3, 2), axis=1).transpose(1, 0, 2)))
    check((np.abs(areas) > 0).mean() > 0.95, "faces have UV area")
    fresh_scene()


def test_edit_keeps_user_work():
    obj = add_tube(WidthTop=20)
    mesh = obj.data
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.shade_smooth()
    # Blender 4.1 replaced auto smooth with sharp edges set from the angle (and a modifier).
    if AUTO_SMOOTH:
        mesh.use_auto_smooth = True
    else:
        mesh.set_sharp_from_angle(angle=math.radians(30))
    sharp = edge_array(mesh, "use_edge_sharp", bool)
    steel, paint = bpy.data.materials.new("steel"), bpy.data.materials.new("paint")
    mesh.materials.append(steel)
    mesh.materials.append(paint)
    materials = np.zeros(len(mesh.polygons), dtype=np.int32)
    materials[::3] = 1
    mesh.polygons.foreach_set("material_index", materials)
    flat = np.ones(len(mesh.polygons), dtype=bool)
    flat[:10] = False
    mesh.polygons.foreach_set("use_smooth", flat)
    painted = mesh.uv_layers.new(name="painted")
    custom = uv_array(mesh, "UVMap") * 0.5 + 0.25
    painted.data.foreach_set("uv", custom.ravel())
    group = obj.vertex_groups.new(name="band")
    group.add(list(range(0, len(mesh.vertices), 7)), 0.75, "REPLACE")
    mesh.update()
    before_coordinates = coordinates(mesh)

    obj.vortell.WidthTop = 40  # the same grid, another shape
    check(not np.array_equal(before_coordinates, coordinates(mesh)), "the edit changed the shape")
    check(np.array_equal(face_array(mesh, "material_index", np.int32), materials), "per-face materials kept")
    check(np.array_equal(face_array(mesh, "use_smooth", bool), flat), "per-face smooth shading kept")
    if AUTO_SMOOTH:
        check(mesh.use_auto_smooth, "auto smooth kept")
    else:
        check(sharp.any() and np.array_equal(edge_array(mesh, "use_edge_sharp", bool), sharp),
              "the sharp edges set from the angle kept")
    check([layer.name for layer in mesh.uv_layers] == ["UVMap", "painted"], "both UV maps kept")
    check(np.allclose(uv_array(mesh, "painted"), custom), "the painted UV map keeps its coordinates")
    weighted = [v.index for v in mesh.vertices if any(g.weight == 0.75 for g in v.groups)]
    check(weighted == list(range(0, len(mesh.vertices), 7)), "vertex group weights kept")
    check(obj.vortell.notes == "", "nothing to report when everything was kept: %r" % obj.vortell.notes)

    # A finer grid: materials and shading follow their place on the tube; what cannot follow is said.
    faces_before = len(mesh.polygons)
    obj.vortell.VortellAR = choice("VortellAR", 4)
    check(len(mesh.polygons) > faces_before, "a finer grid")
    new_materials = face_array(mesh, "material_index", np.int32)
    check(0.2 < (new_materials == 1).mean() < 0.5, "the second material still on about a third of the faces")
    check(face_array(mesh, "use_smooth", bool).mean() > 0.9, "the faces stay smooth")
    check("UV map \"painted\"" in obj.vortell.notes and "vertex groups" in obj.vortell.notes,
          "the notes say what could not be kept: %r" % obj.vortell.notes)
    check(len(mesh.uv_layers) == 2 and len(mesh.materials) == 2, "the maps and slots are still there")
    fresh_scene()


def weights_by_place(obj):
    """The tube's vertex-group weights by grid place (the add-on's per-vertex grid attribute)."""
    mesh = obj.data
    places = np.empty(len(mesh.vertices), dtype=np.int32)
    mesh.attributes["vortell_grid"].data.foreach_get("value", places)
    return {int(places[v.index]): round(g.weight, 6) for v in mesh.vertices for g in v.groups}


def test_weights_when_vertices_change():
    # A top width of 0 closes the top in a point: the same grid, but other vertices and faces. Each
    # vertex keeps the weight of its grid place; the places that lost their vertex lose the weight.
    obj = add_tube(WidthTop=20)
    group = obj.vertex_groups.new(name="band")
    group.add(list(range(0, len(obj.data.vertices), 7)), 0.75, "REPLACE")
    group.add(list(range(3, len(obj.data.vertices), 11)), 0.25, "REPLACE")
    before = weights_by_place(obj)
    vertices = len(obj.data.vertices)
    obj.vortell.WidthTop = 0
    check(len(obj.data.vertices) < vertices and list(obj.data["vortell_grid_size"]) == [33, 33],
          "the same grid with fewer vertices")
    places = np.empty(len(obj.data.vertices), dtype=np.int32)
    obj.data.attributes["vortell_grid"].data.foreach_get("value", places)
    expected = {int(place): before[int(place)] for place in places if int(place) in before}
    check(weights_by_place(obj) == expected and len(set(expected.values())) == 2,
          "each vertex keeps its grid place's weight (%d of %d places)" % (len(expected), len(before)))
    check(obj.vortell.notes == "", "nothing to report: %r" % obj.vortell.notes)
    fresh_scene()


def test_shape_edit_keeps_edges():
    # An edit of the shape alone keeps the grid's vertices and faces, so what the user set on edges
    # (seams for unwrapping) stays too.
    obj = add_tube(WidthTop=20)
    mesh = obj.data
    seams = np.zeros(len(mesh.edges), dtype=bool)
    seams[::5] = True
    mesh.edges.foreach_set("use_seam", seams)
    before = coordinates(mesh)
    obj.vortell.WidthTop = 30
    kept = np.empty(len(mesh.edges), dtype=bool)
    mesh.edges.foreach_get("use_seam", kept)
    check(not np.array_equal(before, coordinates(mesh)) and np.array_equal(kept, seams),
          "a shape edit keeps the seams")
    fresh_scene()


def test_load_and_save(work):
    obj = add_tube()
    # Values beyond every slider and choices no name stands for: the mesh is the plug-in's of the file,
    # and saving it back, untouched, changes no byte.
    original = "[Setup]\r\nVortellAR=7\r\nClockwize=200\r\nWidthTop=300\r\nTotalVortells=5000\r\nShapeNum=9\r\n"
    ini = os.path.join(work, "beyond.ini")
    write(ini, original)
    check(bpy.ops.object.vortell_load_settings(filepath=ini) == {"FINISHED"}, "load beyond the sliders")
    v = obj.vortell
    check((v.Clockwize, v.WidthTop, v.TotalVortells) == (200, 300, 5000.0),
          "loaded values are the file's: %s" % ((v.Clockwize, v.WidthTop, v.TotalVortells),))
    check(list(obj.data.get("vortell_grid_size")) == [33, 33],
          "VortellAR=7 makes the plug-in's 33 x 33 grid: %s" % list(obj.data.get("vortell_grid_size")))
    check(bpy.ops.object.vortell_save_settings(filepath=ini) == {"FINISHED"}, "save back")
    check(read(ini) == original.encode(), "saved untouched, the file keeps every byte: %r" % read(ini))

    # A change writes that one key, as typed; the tenths as the decimal the user typed.
    v.TotalVortells = 40.1
    check(bpy.ops.object.vortell_save_settings(filepath=ini) == {"FINISHED"}, "save a change")
    check(read(ini) == original.replace("TotalVortells=5000", "TotalVortells=40.1").encode(),
          "only TotalVortells changed, written 40.1: %r" % read(ini))

    # A new file: what differs from the defaults, nothing else.
    fresh = os.path.join(work, "fresh.ini")
    v.VortellAR = choice("VortellAR", 2)
    check(bpy.ops.object.vortell_save_settings(filepath=fresh) == {"FINISHED"}, "save a new file")
    text = read(fresh).decode()
    check(text.startswith("[Setup]\r\n") and "ZPosTop" not in text and "ZPosBtm" not in text
          and "VortellAR=2\r\n" in text and "TotalVortells=40.1\r\n" in text,
          "a new file holds only what differs from the defaults: %r" % text)
    # A file that is not a settings file is left alone, and the editor says why.
    picture = os.path.join(work, "picture.ini")
    with open(picture, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")
    refused = run(bpy.ops.object.vortell_save_settings, filepath=picture)
    check("not a settings file" in refused, "a picture is refused: %s" % refused)
    check(read(picture) == b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "the picture is untouched")
    missing_folder = os.path.join(work, "nowhere", "s.ini")
    refused = run(bpy.ops.object.vortell_save_settings, filepath=missing_folder)
    check("no such folder" in refused and not os.path.exists(os.path.dirname(missing_folder)),
          "a missing folder is refused: %s" % refused)

    # Loading a missing file changes nothing; a file without [Setup] loads the defaults with the
    # tool's warning.
    before = {s.key: getattr(v, s.key) for s in addon.native.schema()}
    refused = run(bpy.ops.object.vortell_load_settings, filepath=os.path.join(work, "missing.ini"))
    check("no such file" in refused, "the tool's message for a missing file: %s" % refused)
    check({s.key: getattr(v, s.key) for s in addon.native.schema()} == before, "a missing file changes nothing")
    check(addon.native.settings_warnings(os.path.join(work, "missing.ini")) ==
          [os.path.join(work, "missing.ini") + ": no such file"], "the missing file's one line")
    no_setup = os.path.join(work, "no_setup.ini")
    write(no_setup, "[Other]\r\nWidthTop=50\r\n")
    check(addon.native.settings_warnings(no_setup) ==
          ["no [Setup] section: the plug-in uses its defaults for every setting"], "the tool's warning")
    check(bpy.ops.object.vortell_load_settings(filepath=no_setup) == {"FINISHED"} and v.WidthTop == 20,
          "a file without [Setup] loads the defaults")
    fresh_scene()


def test_animation():
    obj = add_tube(WidthTop=20)
    scene = bpy.context.scene
    obj.vortell.WidthTop = 20
    obj.vortell.keyframe_insert("WidthTop", frame=1)
    obj.vortell.WidthTop = 60
    obj.vortell.keyframe_insert("WidthTop", frame=20)
    scene.frame_set(1)
    at_start = coordinates(obj.data)
    scene.frame_set(20)
    check(obj.vortell.WidthTop == 60, "the keyframe reaches the property")
    check(not np.array_equal(at_start, coordinates(obj.data)), "a keyframed setting changes the mesh")
    driven = add_tube()
    fcurve = driven.vortell.driver_add("WidthBtm")
    fcurve.driver.expression = "10 + frame"
    scene.frame_set(5)
    five = coordinates(driven.data)
    scene.frame_set(30)
    check(driven.vortell.WidthBtm == 40 and not np.array_equal(five, coordinates(driven.data)),
          "a driven setting changes the mesh")
    fresh_scene()


def pixels(path):
    image = bpy.data.images.load(path)
    try:
        return np.array(image.pixels[:], dtype=np.float32)
    finally:
        bpy.data.images.remove(image)


def test_animation_renders(work):
    """A render evaluates the animation in a depsgraph of its own: each rendered frame has the shape
    of its keyframe's value, the picture of a tube made with that value."""
    obj = add_tube(WidthTop=20)
    scene = bpy.context.scene
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    camera.location, camera.rotation_euler = (4.2, -4.2, 2.6), (1.17, 0.0, 0.785)
    scene.camera = camera
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.rotation_euler = (0.7, 0.2, 0.9)
    scene.collection.objects.link(sun)
    engine = scene.render.engine
    scene.render.engine = "CYCLES"
    scene.cycles.device, scene.cycles.samples, scene.cycles.use_denoising = "CPU", 1, False
    scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 40, 30, 100
    scene.render.image_settings.file_format = "PNG"
    obj.vortell.keyframe_insert("WidthTop", frame=1)
    obj.vortell.WidthTop = 60
    obj.vortell.keyframe_insert("WidthTop", frame=21)
    scene.frame_set(1)
    scene.frame_start, scene.frame_end, scene.frame_step = 1, 21, 20
    scene.render.filepath = os.path.join(work, "animated_")
    bpy.ops.render.render(animation=True)
    rendered = {frame: pixels(os.path.join(work, "animated_%04d.png" % frame)) for frame in (1, 21)}
    # The same tube without the animation, made with each keyframe's value, as a still.
    obj.animation_data_clear()
    for frame, width in ((1, 20), (21, 60)):
        obj.vortell.WidthTop = width
        scene.render.filepath = os.path.join(work, "still_%d.png" % width)
        bpy.ops.render.render(write_still=True)
        still = pixels(scene.render.filepath)
        check(np.array_equal(rendered[frame], still),
              "rendered frame %d is the tube of WidthTop=%d (largest difference %g)"
              % (frame, width, np.abs(rendered[frame] - still).max()))
    check(not np.array_equal(rendered[1], rendered[21]), "the two rendered frames differ")
    scene.render.engine = engine
    fresh_scene()


def test_edit_mode():
    obj = add_tube(WidthTop=20)
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.mode_set(mode="EDIT")
    before = len(obj.data.vertices)
    obj.vortell.VortellAR = choice("VortellAR", 2)
    bpy.ops.object.mode_set(mode="OBJECT")
    check(len(obj.data.vertices) != before, "a setting changed in Edit Mode reaches the mesh")
    check(not obj.vortell.changed_by_hand, "and the mesh is still the tube")
    fresh_scene()


def test_add_during_edit_mode():
    # Adding while another mesh is in Edit Mode: that mesh leaves Edit Mode with its edits, the tube is
    # an object of its own.
    bpy.ops.mesh.primitive_cube_add()
    cube = bpy.context.active_object
    orphans = sum(1 for m in bpy.data.meshes if m.users == 0)
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.transform.translate(value=(0, 0, 2))
    bpy.ops.mesh.vortell_tube_add()  # from Edit Mode, as the Add menu calls it
    tube = bpy.context.active_object
    check(bpy.context.mode == "OBJECT" and cube.mode == "OBJECT", "no mesh is left in Edit Mode")
    check(abs(cube.data.vertices[0].co.z - 1) < 1e-5 or abs(cube.data.vertices[0].co.z - 3) < 1e-5,
          "the cube keeps its edit")
    check(tube is not cube and tube.vortell.is_vortell and len(cube.data.vertices) == 8,
          "the tube is its own object")
    check(sum(1 for m in bpy.data.meshes if m.users == 0) == orphans, "no mesh left over without users")
    fresh_scene()


def test_linked_duplicates():
    obj = add_tube(WidthTop=20)
    twin = obj.copy()  # Alt+D: the same mesh
    bpy.context.scene.collection.objects.link(twin)
    obj.vortell.WidthTop = 45
    check(twin.vortell.WidthTop == 45, "the linked duplicate's panel follows the shared mesh")
    twin.vortell.ShapeNum = choice("ShapeNum", 3)
    check(obj.vortell.ShapeNum == choice("ShapeNum", 3), "and the other way round")
    fresh_scene()


def test_changed_by_hand():
    obj = add_tube(WidthTop=20)
    bpy.context.view_layer.objects.active = obj
    obj.modifiers.new("bevel", "DECIMATE").ratio = 0.5
    bpy.ops.object.modifier_apply(modifier="bevel")
    applied = coordinates(obj.data)
    obj.vortell.WidthTop = 40
    check(np.array_equal(applied, coordinates(obj.data)), "the applied modifier's geometry is kept")
    check(obj.vortell.changed_by_hand, "the tube is marked as changed by hand")
    check(bpy.ops.object.vortell_regenerate() == {"FINISHED"} and not obj.vortell.changed_by_hand
          and not np.array_equal(applied, coordinates(obj.data)), "Regenerate makes the tube anew")
    fresh_scene()


def world_coordinates(obj):
    co = coordinates(obj.data).reshape(-1, 3).astype(np.float64)
    matrix = np.array(obj.matrix_world)
    return co @ matrix[:3, :3].T + matrix[:3, 3]


def test_transforms_are_not_edits():
    """Applying a transform or setting the origin keeps the tube's settings live, and what it makes
    afterwards (an edit of the shape, another grid, Regenerate) keeps that transform: in the world, the
    tube is where a tube never applied would be."""
    placement = dict(location=(1.0, -2.0, 0.5), rotation=(0.3, 0.0, 1.1))
    operations = [
        ("Apply Scale", lambda: bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)),
        ("Apply Rotation & Scale", lambda: bpy.ops.object.transform_apply(location=False, rotation=True, scale=True)),
        ("Apply All Transforms", lambda: bpy.ops.object.transform_apply(location=True, rotation=True, scale=True)),
        ("Set Origin to Geometry", lambda: bpy.ops.object.origin_set(type="ORIGIN_GEOMETRY")),
    ]
    edits = [("WidthTop", 45), ("VortellAR", choice("VortellAR", 2)), ("regenerate", None)]
    for name, operation in operations:
        obj = add_tube(WidthTop=20, **placement)
        obj.scale = (2.0, 1.5, 0.5)
        bpy.context.view_layer.update()
        before = world_coordinates(obj)
        operation()
        bpy.context.view_layer.update()
        size = np.abs(before).max()
        check(np.abs(world_coordinates(obj) - before).max() < 1e-5 * size, name + ": the tube stays in place")
        for key, value in edits:
            if key == "regenerate":
                check(bpy.ops.object.vortell_regenerate() == {"FINISHED"}, name + ": Regenerate")
            else:
                setattr(obj.vortell, key, value)
            check(not obj.vortell.changed_by_hand, "%s, then %s: still the tube" % (name, key))
            # The same settings on a tube whose transform was never applied.
            reference = add_tube(**placement, **{k: getattr(obj.vortell, k) for k in ("WidthTop", "VortellAR")})
            reference.scale = (2.0, 1.5, 0.5)
            bpy.context.view_layer.update()
            wanted, got = world_coordinates(reference), world_coordinates(obj)
            check(wanted.shape == got.shape and np.abs(wanted - got).max() < 1e-5 * size,
                  "%s, then %s: the tube keeps the applied transform" % (name, key))
            bpy.data.objects.remove(reference)
            bpy.context.view_layer.objects.active = obj
            obj.select_set(True)
        fresh_scene()
    # Vertices moved by hand are no transform: the mesh is kept and marked.
    obj = add_tube(WidthTop=20)
    obj.data.vertices[7].co.z += 0.05
    obj.vortell.WidthTop = 30
    check(obj.vortell.changed_by_hand, "one vertex moved: changed by hand")
    fresh_scene()


def keys_of(mesh):
    """Each shape key's coordinates, by name."""
    keys = {}
    for block in mesh.shape_keys.key_blocks if mesh.shape_keys else ():
        co = np.empty(len(block.data) * 3, dtype=np.float32)
        block.data.foreach_get("co", co)
        keys[block.name] = co.reshape(-1, 3)
    return keys


def places_of(mesh):
    grid = np.empty(len(mesh.vertices), dtype=np.int32)
    mesh.attributes["vortell_grid"].data.foreach_get("value", grid)
    return grid


def check_keys_whole(obj, label):
    keys = keys_of(obj.data)
    check(all(len(co) == len(obj.data.vertices) and np.isfinite(co).all() for co in keys.values()),
          "%s: every shape key has a finite coordinate per vertex: %s for %d vertices"
          % (label, {name: len(co) for name, co in keys.items()}, len(obj.data.vertices)))


def test_shape_keys(work):
    """Shape keys follow the tube: an edit of the shape moves the basis to the new shape and keeps
    every key's offsets; new vertices of the same grid size keep the offsets of their grid place; another
    grid size removes the keys, and says so; no key is ever of another length, also after reopening."""
    obj = add_tube(WidthTop=20)
    obj.shape_key_add(name="Basis")
    bulge = obj.shape_key_add(name="Bulge")
    offsets = np.zeros((len(bulge.data), 3), dtype=np.float32)
    offsets[:, 2] = 0.1 * (np.arange(len(offsets)) % 3)
    bulge.data.foreach_set("co", (keys_of(obj.data)["Basis"] + offsets).ravel())
    bulge.value = 0.5
    by_place = dict(zip(places_of(obj.data).tolist(), offsets))

    obj.vortell.WidthTop = 40
    keys = keys_of(obj.data)
    reference = add_tube(WidthTop=40)
    wanted = coordinates(reference.data).reshape(-1, 3)
    bpy.data.objects.remove(reference)
    check(np.array_equal(keys["Basis"], wanted) and np.array_equal(coordinates(obj.data).reshape(-1, 3), wanted),
          "an edit of the shape: the basis is the new shape")
    check(np.abs(keys["Bulge"] - keys["Basis"] - offsets).max() < 1e-6 and obj.data.shape_keys.key_blocks[1].value == 0.5,
          "an edit of the shape: the key keeps its offsets and value")

    # A closed top: the same grid size, other vertices.
    count = len(obj.data.vertices)
    obj.vortell.WidthTop = 0
    check(len(obj.data.vertices) != count, "a closed top changes the vertices")
    check_keys_whole(obj, "a closed top")
    keys = keys_of(obj.data)
    expected = np.array([by_place.get(place, np.zeros(3, np.float32)) for place in places_of(obj.data).tolist()])
    check(set(keys) == {"Basis", "Bulge"} and np.abs(keys["Bulge"] - keys["Basis"] - expected).max() < 1e-6
          and obj.data.shape_keys.key_blocks["Bulge"].relative_key.name == "Basis",
          "a closed top: each vertex keeps the offsets of its grid place")

    name = obj.name
    blend = os.path.join(work, "keys.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    bpy.ops.wm.open_mainfile(filepath=blend)
    obj = bpy.data.objects[name]
    check_keys_whole(obj, "reopened")
    obj.vortell.WidthTop = 30
    check_keys_whole(obj, "reopened and edited")

    obj.vortell.VortellAR = choice("VortellAR", 2)
    check(obj.data.shape_keys is None and "shape keys" in obj.vortell.notes,
          "another grid size removes the keys and says so: %s" % obj.vortell.notes)
    check(not obj.vortell.changed_by_hand, "and the tube is still the tube")
    fresh_scene()


def test_blend_round_trip(work):
    obj = add_tube(WidthTop=30)
    bpy.ops.object.shade_smooth()
    name = obj.name
    blend = os.path.join(work, "work.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    bpy.ops.wm.open_mainfile(filepath=blend)
    obj = bpy.data.objects[name]
    obj.vortell.WidthTop = 35
    check(not obj.vortell.changed_by_hand and face_array(obj.data, "use_smooth", bool).all(),
          "reopened and edited: still a tube, still smooth")
    # Keyframes still regenerate after reopening: the handler stays.
    obj.vortell.keyframe_insert("WidthTop", frame=1)
    obj.vortell.WidthTop = 50
    obj.vortell.keyframe_insert("WidthTop", frame=10)
    bpy.context.scene.frame_set(1)
    one = coordinates(obj.data)
    bpy.context.scene.frame_set(10)
    check(not np.array_equal(one, coordinates(obj.data)), "keyframes regenerate after reopening")


def main():
    global addon
    names = zipfile.ZipFile(ZIP).namelist()
    check(not any("/bin/" in n or n.endswith(("/vortell", "vortell.exe")) for n in names),
          "the ZIP holds no command-line tool: %s" % names)
    bpy.ops.preferences.addon_install(filepath=ZIP)
    bpy.ops.preferences.addon_enable(module="vortell_blender")
    import vortell_blender
    addon = vortell_blender
    fresh_scene()
    work = tempfile.mkdtemp(prefix="vortell_work_")
    try:
        for test in (test_grid_uvs, test_edit_keeps_user_work, test_weights_when_vertices_change,
                     test_shape_edit_keeps_edges, lambda: test_load_and_save(work), test_animation,
                     lambda: test_animation_renders(work),
                     test_edit_mode, test_add_during_edit_mode, test_linked_duplicates, test_changed_by_hand,
                     test_transforms_are_not_edits, lambda: test_shape_keys(work),
                     lambda: test_blend_round_trip(work)):
            try:
                test()
            except Exception:
                traceback.print_exc()
                failures.append("exception in %s" % getattr(test, "__name__", test))
                fresh_scene()
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
