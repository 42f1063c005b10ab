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
import sys
import zipfile

import bmesh
import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_support import (add_tube, arguments, check, choice, coordinates, finish, fresh_scene, install_addon,
                             pixels, render_stage, run_each, work_folder)

ZIP, OUT = arguments()[:2]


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
    check("UV map \"painted\"" in obj.vortell.notes and "vertex group \"band\"" in obj.vortell.notes,
          "the notes say what could not be kept: %r" % obj.vortell.notes)
    check([g.name for g in obj.vertex_groups] == ["band"] and weighted_count(obj) > 0,
          "the vertex group and weights at the same places of the tube are kept")
    check(len(mesh.uv_layers) == 2 and len(mesh.materials) == 2, "the maps and slots are still there")

    # The notes, a sentence a line, stay through an edit with nothing to say until they are dismissed,
    # and the panel wraps each to its width.
    notes = obj.vortell.notes
    obj.vortell.WidthTop = 45
    check(obj.vortell.notes == notes and len(notes.split("\n")) >= 2, "the notes stay: %r" % obj.vortell.notes)
    wrapped = addon.panel.note_lines(notes, 40)
    check(len(wrapped) == len(notes.split("\n"))
          and all(len(line) <= 40 for sentence in wrapped for line in sentence)
          and all(not sentence[0][0].islower() and sentence[-1].endswith(".") for sentence in wrapped)
          and [" ".join(" ".join(sentence).split()).rstrip(".").lower() for sentence in wrapped]
          == [" ".join(line.split()).lower() for line in notes.split("\n")],
          "each sentence wrapped to the width, its words kept: %r" % wrapped)
    check(bpy.ops.object.vortell_dismiss_notes() == {"FINISHED"} and obj.vortell.notes == "",
          "Dismiss clears the notes")
    fresh_scene()


def weighted_count(obj):
    return sum(1 for v in obj.data.vertices if v.groups)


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
    check(("vertex group \"band\": %d of %d" % (len(before) - len(expected), len(before))) in obj.vortell.notes,
          "the note counts the weights of the places that closed: %r" % obj.vortell.notes)
    fresh_scene()


# Blender 3.4 keeps creases and bevel weights in the elements' own layers, Blender 4 as attributes.
LEGACY_WEIGHTS = "crease" in bpy.types.MeshEdge.bl_rna.properties
FACE_MAPS = "face_maps" in bpy.types.Mesh.bl_rna.properties  # Blender 3.x only


def element_values(mesh, domain, name):
    """The values of a weight, crease or flag, by element, wherever this Blender keeps it."""
    legacy = {("EDGE", "crease_edge"): ("edges", "crease"), ("EDGE", "bevel_weight_edge"): ("edges", "bevel_weight"),
              ("POINT", "bevel_weight_vert"): ("vertices", "bevel_weight")}
    if LEGACY_WEIGHTS and (domain, name) in legacy:
        collection, prop = legacy[(domain, name)]
        data = np.empty(len(getattr(mesh, collection)), dtype=np.float32)
        getattr(mesh, collection).foreach_get(prop, data)
        return data
    attribute = mesh.attributes.get(name)
    field = "color" if attribute.data_type in ("FLOAT_COLOR", "BYTE_COLOR") else "value"
    width = 4 if field == "color" else 1
    data = np.empty(len(attribute.data) * width, dtype=bool if attribute.data_type == "BOOLEAN" else np.float32)
    attribute.data.foreach_get(field, data)
    return data.reshape(len(attribute.data), -1) if width > 1 else data


def set_element_values(mesh, domain, name, values):
    legacy = {"crease_edge": ("edges", "crease"), "bevel_weight_edge": ("edges", "bevel_weight"),
              "bevel_weight_vert": ("vertices", "bevel_weight")}
    if LEGACY_WEIGHTS and name in legacy:
        getattr(mesh, legacy[name][0]).foreach_set(legacy[name][1], values)
        return
    kind = "FLOAT_COLOR" if values.ndim > 1 else "FLOAT"
    attribute = mesh.attributes.new(name, kind, domain)
    attribute.data.foreach_set("color" if kind == "FLOAT_COLOR" else "value", values.ravel())


def corner_normals(mesh):
    normals = np.empty(len(mesh.loops) * 3, dtype=np.float32)
    if "corner_normals" in bpy.types.Mesh.bl_rna.properties:
        mesh.corner_normals.foreach_get("vector", normals)
    else:
        mesh.calc_normals_split()
        mesh.loops.foreach_get("normal", normals)
    return normals.reshape(-1, 3)


def grid_keys(mesh):
    """Each vertex's, edge's, face's and corner's grid place, as keys that mean the same place in
    another mesh of the same grid (None for elements touching a collapsed ring, whose places move)."""
    places = places_of(mesh)
    poles = set(mesh["vortell_poles"])
    solid = (places // 257 != -1) & ~np.isin(places // 257, list(poles))
    ends = np.empty(len(mesh.edges) * 2, dtype=np.int64)
    mesh.edges.foreach_get("vertices", ends)
    ends = ends.reshape(-1, 2)
    loops = np.empty(len(mesh.loops), dtype=np.int64)
    mesh.loops.foreach_get("vertex_index", loops)
    loops = loops.reshape(-1, 3)
    vertex = [int(p) if s else None for p, s in zip(places, solid)]
    edge = [tuple(sorted(places[e])) if solid[e].all() else None for e in ends]
    face = [tuple(sorted(places[f])) if solid[f].all() else None for f in loops]
    corner = [(face[k // 3], int(places[v])) if face[k // 3] else None for k, v in enumerate(loops.ravel())]
    return {"POINT": vertex, "EDGE": edge, "FACE": face, "CORNER": corner}


def by_key(keys, values):
    return {k: v for k, v in zip(keys, values) if k is not None}


def worked_on_tube():
    """A tube as a user leaves it after unwrapping, painting and rigging: seams along a ring and along
    the sweep, sharp edges, creases, bevel weights, colors by vertex and by corner, a generic face
    attribute, custom normals, face maps (3.x), selection and hiding, a locked vertex group that a
    Solidify modifier uses. Returns the object and what was set, by domain and name."""
    obj = add_tube(WidthTop=20)
    mesh = obj.data
    rng = np.random.default_rng(7)
    places = places_of(mesh)
    ring, point = places // 257, places % 257
    ends = np.empty(len(mesh.edges) * 2, dtype=np.int64)
    mesh.edges.foreach_get("vertices", ends)
    ends = ends.reshape(-1, 2)
    seams = (ring[ends] == 16).all(axis=1) | (point[ends] == 5).all(axis=1)
    mesh.edges.foreach_set("use_seam", seams)
    mesh.edges.foreach_set("use_edge_sharp", (point[ends] == 5).all(axis=1))
    set_element_values(mesh, "EDGE", "crease_edge", rng.random(len(mesh.edges)).astype(np.float32))
    set_element_values(mesh, "EDGE", "bevel_weight_edge", rng.random(len(mesh.edges)).astype(np.float32))
    set_element_values(mesh, "POINT", "bevel_weight_vert", rng.random(len(mesh.vertices)).astype(np.float32))
    set_element_values(mesh, "POINT", "paint", rng.random((len(mesh.vertices), 4)).astype(np.float32))
    set_element_values(mesh, "CORNER", "dirt", rng.random((len(mesh.loops), 4)).astype(np.float32))
    set_element_values(mesh, "FACE", "wear", rng.random(len(mesh.polygons)).astype(np.float32))
    mesh.polygons.foreach_set("select", rng.random(len(mesh.polygons)) < 0.3)
    mesh.vertices.foreach_set("hide", rng.random(len(mesh.vertices)) < 0.1)
    if AUTO_SMOOTH:
        mesh.use_auto_smooth = True  # custom normals count only with it before Blender 4.1
    co = coordinates(mesh).reshape(-1, 3)
    mesh.normals_split_custom_set_from_vertices([tuple(v / np.linalg.norm(v)) for v in co + (0.3, -0.2, 0.1)])
    if FACE_MAPS:
        obj.face_maps.new(name="label")
        layer = mesh.face_maps[0] if len(mesh.face_maps) else mesh.face_maps.new()
        loops = np.empty(len(mesh.loops), dtype=np.int64)
        mesh.loops.foreach_get("vertex_index", loops)
        layer.data.foreach_set("value", np.where(ring[loops.reshape(-1, 3)].min(axis=1) > 20, 0, -1).astype(np.int32))
    group = obj.vertex_groups.new(name="band")
    for v in np.flatnonzero(ring < 10):
        group.add([int(v)], float(rng.random()), "REPLACE")
    group.lock_weight = True
    obj.vertex_groups.new(name="spare")
    obj.modifiers.new("shell", "SOLIDIFY").vertex_group = "band"
    mesh.update()
    return obj


def user_values(obj):
    """What worked_on_tube set, read back: (domain, name) to values."""
    mesh = obj.data
    values = {("EDGE", "seam"): edge_array(mesh, "use_seam", bool), ("EDGE", "sharp"): edge_array(mesh, "use_edge_sharp", bool),
              ("FACE", "select"): face_array(mesh, "select", bool), ("CORNER", "normal"): corner_normals(mesh)}
    hide = np.empty(len(mesh.vertices), dtype=bool)
    mesh.vertices.foreach_get("hide", hide)
    values[("POINT", "hide")] = hide
    for domain, name in (("EDGE", "crease_edge"), ("EDGE", "bevel_weight_edge"), ("POINT", "bevel_weight_vert"),
                         ("POINT", "paint"), ("CORNER", "dirt"), ("FACE", "wear")):
        values[(domain, name)] = element_values(mesh, domain, name)
    if FACE_MAPS:
        maps = np.empty(len(mesh.polygons), dtype=np.int32)
        mesh.face_maps[0].data.foreach_get("value", maps)
        values[("FACE", "face map")] = maps
    values[("POINT", "band")] = np.array([next((g.weight for g in v.groups if g.group == 0), -1.0)
                                          for v in mesh.vertices], dtype=np.float32)
    return values


def test_rebuild_keeps_user_work():
    """An edit that makes the mesh anew (an open tube, a closed top, another resolution) keeps at each
    grid place what the user set there, of every kind; keeps every vertex group with its lock; and
    names what had no place to go."""
    for label, key, value in (("open tube", "isCylinder", True), ("closed top", "WidthTop", 0)):
        obj = worked_on_tube()
        before, keys, poles = user_values(obj), grid_keys(obj.data), list(obj.data["vortell_poles"])
        setattr(obj.vortell, key, value)
        after, new_keys = user_values(obj), grid_keys(obj.data)
        # Blender gives the corners of one smooth fan one normal: where a cap opened or a ring closed the
        # fans of the next ring are others, and blend what they hold.
        near = {k + d for k in set(poles) | set(obj.data["vortell_poles"]) for d in (-1, 0, 1)}
        for (domain, name), old in before.items():
            old_at, new_at = by_key(keys[domain], old), by_key(new_keys[domain], after[(domain, name)])
            common = [k for k in old_at if k in new_at
                      and not (name == "normal" and near.intersection(p // 257 for p in k[0]))]
            # Blender keeps custom normals in a compact form relative to each corner's own normal: set
            # again on another shape they come back within a degree.
            tolerance = 1e-2 if name == "normal" else 1e-6
            wrong = [k for k in common if np.abs(np.asarray(old_at[k], np.float64) - np.asarray(new_at[k], np.float64)).max() > tolerance]
            check(len(common) > 0.8 * len(old_at) and not wrong,
                  "%s: %s kept at its places (%d of %d compared, %d differ)" % (label, name, len(common), len(old_at), len(wrong)))
        check([(g.name, g.lock_weight) for g in obj.vertex_groups] == [("band", True), ("spare", False)],
              "%s: the vertex groups and their locks kept" % label)
        fresh_scene()
    obj = worked_on_tube()
    obj.vortell.WidthTop = 0
    check("seams: " in obj.vortell.notes and "vertex group \"band\"" in obj.vortell.notes,
          "a closed top names the seams and weights of the rings that closed: %r" % obj.vortell.notes)
    fresh_scene()

    # Another resolution: a seam line stays one whole line at the same place of the tube, every group
    # stays (the modifier's too), and colors and weights come from the nearest places.
    obj = worked_on_tube()
    painted = {tuple(c) for c in element_values(obj.data, "POINT", "paint")}
    obj.vortell.VortellAR = choice("VortellAR", 1)
    mesh = obj.data
    check(list(mesh["vortell_grid_size"]) == [65, 17], "a 65 x 17 grid")
    places = places_of(mesh)
    ring, point = places // 257, places % 257
    solid = ~np.isin(ring, list(mesh["vortell_poles"]))
    ends = np.empty(len(mesh.edges) * 2, dtype=np.int64)
    mesh.edges.foreach_get("vertices", ends)
    ends = ends.reshape(-1, 2)
    # The line along the sweep runs into the caps' centres (a centre stands at every point of its ring).
    wanted = (ring[ends] == 8).all(axis=1) | (((point[ends] == 10) | ~solid[ends]).all(axis=1) & solid[ends].any(axis=1))
    seams = edge_array(mesh, "use_seam", bool)
    check(np.array_equal(seams, wanted), "the seams are the ring half way and the line along the sweep "
          "(%d seams, %d wanted, %d both)" % (seams.sum(), wanted.sum(), (seams & wanted).sum()))
    check([(g.name, g.lock_weight) for g in obj.vertex_groups] == [("band", True), ("spare", False)]
          and obj.modifiers["shell"].vertex_group in obj.vertex_groups and weighted_count(obj) > 0,
          "another resolution keeps the groups, their locks and the modifier's group")
    check({tuple(c) for c in element_values(mesh, "POINT", "paint")} <= painted,
          "each vertex has the color of a vertex of the old grid")
    fresh_scene()


def test_vertex_parent():
    """An object parented to a vertex stays at that vertex's place on the tube when the grid's
    vertices change (here the open tube has 62 vertices more, before it in the order)."""
    obj = add_tube(WidthTop=20)
    places = places_of(obj.data)
    index = int(np.flatnonzero(places == 20 * 257 + 7)[0])
    empty = bpy.data.objects.new("tag", None)
    bpy.context.scene.collection.objects.link(empty)
    empty.parent, empty.parent_type, empty.parent_vertices = obj, "VERTEX", (index, 0, 0)
    obj.vortell.isCylinder = True
    check(places_of(obj.data)[empty.parent_vertices[0]] == 20 * 257 + 7 and index != empty.parent_vertices[0],
          "the parent vertex is the one at the same grid place (%d, was %d)" % (empty.parent_vertices[0], index))
    fresh_scene()


def test_edit_mode_selection():
    """A rebuild in Edit Mode leaves the selection and hiding where the user left them."""
    obj = add_tube(WidthTop=20)
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.mode_set(mode="EDIT")
    # Faces selected in face select mode: in vertex select mode Blender itself selects the faces
    # whose vertices all are.
    bpy.context.tool_settings.mesh_select_mode = (False, False, True)
    edited = bmesh.from_edit_mesh(obj.data)
    edited.select_mode = {"FACE"}
    rng = np.random.default_rng(3)
    for vertex in edited.verts:
        if rng.random() < 0.05:
            vertex.hide_set(True)
    for face in edited.faces:
        face.select_set(False)
    for face in edited.faces:
        if not face.hide and rng.random() < 0.2:
            face.select_set(True)
    bmesh.update_edit_mesh(obj.data)

    def state():
        keys = grid_keys(obj.data)
        return (by_key(keys["FACE"], face_array(obj.data, "select", bool)),
                by_key(keys["POINT"], [v.hide for v in obj.data.vertices]))
    # What Edit Mode holds, read from the mesh once Blender has made it consistent (a round trip
    # deselects what is hidden).
    for mode in ("OBJECT", "EDIT", "OBJECT"):
        bpy.ops.object.mode_set(mode=mode)
    selected, hidden = state()
    bpy.ops.object.mode_set(mode="EDIT")
    obj.vortell.isCylinder = True
    bpy.ops.object.mode_set(mode="OBJECT")
    now_selected, now_hidden = state()
    check(len(obj.data.polygons) == 2048 and 0 < sum(now_selected.values()) < len(now_selected),
          "Edit Mode: an open tube, some faces selected")
    moved = [k for k, v in selected.items() if k in now_selected and now_selected[k] != v]
    shown = [k for k, v in hidden.items() if k in now_hidden and now_hidden[k] != v]
    check(not moved and not shown and any(now_hidden.values()),
          "Edit Mode: the selection and the hidden vertices stay at their places (%d faces, %d vertices differ)"
          % (len(moved), len(shown)))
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
    # A malformed line reads as the default; setting that value writes it, and only it, as set, and
    # saving again changes nothing.
    malformed = os.path.join(work, "malformed.ini")
    write(malformed, "[Setup]\r\nWidthBtm=abc\r\nVortellAR=7\r\n")
    check(bpy.ops.object.vortell_load_settings(filepath=malformed) == {"FINISHED"} and v.WidthBtm == 20,
          "WidthBtm=abc loads as the default")
    v.WidthBtm = 20
    for attempt in ("once", "again"):
        check(bpy.ops.object.vortell_save_settings(filepath=malformed) == {"FINISHED"}
              and read(malformed) == b"[Setup]\r\nWidthBtm=20\r\nVortellAR=7\r\n",
              "the value set is written over the malformed text (saved %s): %r" % (attempt, read(malformed)))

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


def test_animation_renders(work):
    """A render evaluates the animation in a depsgraph of its own: each rendered frame has the shape
    of its keyframe's value, the picture of a tube made with that value."""
    obj = add_tube(WidthTop=20)
    scene = bpy.context.scene
    engine = scene.render.engine
    render_stage(scene)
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
    # Each animated to another width: one mesh shows one of them, and both say so.
    for holder, width in ((obj, 30), (twin, 60)):
        holder.vortell.WidthTop = width
        holder.vortell.keyframe_insert("WidthTop", frame=1)
    bpy.context.scene.frame_set(2)
    bpy.context.scene.frame_set(1)
    check(all("linked duplicates" in holder.vortell.notes for holder in (obj, twin)),
          "the duplicates' different animations are said: %r" % obj.vortell.notes)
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


def test_shape_keys_after_edit_mode():
    """Edit Mode writes the keys back on leaving: the edits after it still keep every key whole, and the
    basis is the new shape, for an edit that keeps the grid, one that changes its vertices and one that
    changes its size."""
    for label, settings in (("the same grid", dict(WidthTop=40)), ("a closed top", dict(WidthTop=0)),
                            ("another grid size", dict(VortellAR=choice("VortellAR", 2)))):
        obj = add_tube(WidthTop=20)
        obj.shape_key_add(name="Basis")
        bulge = obj.shape_key_add(name="Bulge")
        co = keys_of(obj.data)["Basis"]
        co[:, 2] += 0.05
        bulge.data.foreach_set("co", co.ravel())
        bpy.context.view_layer.objects.active = obj
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.object.mode_set(mode="OBJECT")
        for key, value in settings.items():
            setattr(obj.vortell, key, value)
        check_keys_whole(obj, "after Edit Mode, %s" % label)
        reference = add_tube(**dict(dict(WidthTop=20), **settings))
        wanted = coordinates(reference.data).reshape(-1, 3)
        bpy.data.objects.remove(reference)
        keys = keys_of(obj.data)
        check(np.array_equal(coordinates(obj.data).reshape(-1, 3), wanted)
              and ("Basis" not in keys or np.array_equal(keys["Basis"], wanted)),
              "after Edit Mode, %s: the mesh and its basis are the new shape" % label)
        check(not obj.vortell.changed_by_hand, "after Edit Mode, %s: still the tube" % label)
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
    addon = install_addon(ZIP)
    fresh_scene()
    with work_folder("vortell_work_") as work:
        run_each((test_grid_uvs, test_edit_keeps_user_work, test_weights_when_vertices_change,
                  test_rebuild_keeps_user_work, test_edit_mode_selection, test_vertex_parent,
                  test_shape_edit_keeps_edges, lambda: test_load_and_save(work), test_animation,
                  lambda: test_animation_renders(work),
                  test_edit_mode, test_add_during_edit_mode, test_linked_duplicates, test_changed_by_hand,
                  test_transforms_are_not_edits, lambda: test_shape_keys(work), test_shape_keys_after_edit_mode,
                  lambda: test_blend_round_trip(work)))


main()
finish()
