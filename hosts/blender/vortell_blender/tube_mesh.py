# The tube's mesh in Blender: the plug-in's vertices and triangles written into a mesh, with UV
# coordinates from its grid (around the ring, along the sweep, as Blender's primitives make them), and
# what the user did to the previous mesh carried over: each face's material and shading, every UV map,
# vertex group weights. Faces and vertices are matched by their place in the grid, so a different grid
# size still carries what lands on a face; what cannot be carried is said.
#
# The mesh also remembers a fingerprint of what the add-on made, so that a mesh changed by hand (a
# modifier applied, vertices moved) is noticed before a regeneration would throw that work away.

import hashlib

import bpy
import numpy as np

from . import native

GRID_ATTRIBUTE = "vortell_grid"  # per vertex: ring * 257 + point, the grid point it stands for
SIZE_KEY = "vortell_grid_size"  # on the mesh: points per ring and rings of its grid
POLES_KEY = "vortell_poles"  # on the mesh: the rings that collapsed to a point
FINGERPRINT_KEY = "vortell_fingerprint"
UV_NAME = "UVMap"  # the name Blender's primitives give their UV map


def fingerprint(mesh):
    """A digest of the mesh's shape: its coordinates and which vertices each face joins."""
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    loops = np.empty(len(mesh.loops), dtype=np.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    totals = np.empty(len(mesh.polygons), dtype=np.int32)
    mesh.polygons.foreach_get("loop_total", totals)
    digest = hashlib.blake2b(digest_size=16)
    for array in (co, loops, totals):
        digest.update(array.tobytes())
    return digest.hexdigest()


def changed_by_hand(mesh):
    """Whether the mesh is no longer the one the add-on made (a mesh of an older add-on, which kept no
    fingerprint, counts as the add-on's)."""
    made = mesh.get(FINGERPRINT_KEY)
    return made is not None and made != fingerprint(mesh)


def _corners(point, ring, triangles, points, rings, poles):
    """Per corner of each triangle, its place in the grid as (point, ring) numbers: the seam's corners
    taken on the side of the triangle, a collapsed ring's corner midway between the other two."""
    period = max(points - 1, 1)  # the seam column repeats the first
    p = point[triangles].astype(np.float64)
    r = ring[triangles].astype(np.float64)
    pole = poles[ring[triangles]]
    with np.errstate(all="ignore"):
        solid = np.where(pole, np.nan, p)
        spread = np.nanmax(solid, axis=1) - np.nanmin(solid, axis=1)
        p = np.where((spread > period / 2)[:, None] & (p < period / 2), p + period, p)
        others = np.nanmean(np.where(pole, np.nan, p), axis=1)
    p = np.where(pole, np.nan_to_num(others)[:, None], p)
    return p, r


def _cells(p, r, points, rings, target):
    """Each triangle's cell and half in a grid of size `target` (points, rings): its own grid's cell
    when the sizes agree, the cell at the same place in the other grid when they do not."""
    period, spans = max(points - 1, 1), max(rings - 1, 1)
    t_period, t_spans = max(target[0] - 1, 1), max(target[1] - 1, 1)
    mean_p, mean_r = p.mean(axis=1), r.mean(axis=1)
    cell_p = np.floor(np.mod(mean_p, period) / period * t_period).astype(np.int64) % t_period
    cell_r = np.clip(np.floor(mean_r / spans * t_spans).astype(np.int64), 0, t_spans - 1)
    # The first half of a cell has two corners on its lower ring, the second two on its upper.
    half = (np.sum(r == r.min(axis=1)[:, None], axis=1) < 2).astype(np.int64)
    return (cell_r * 257 + cell_p) * 2 + half


def _grid_of(mesh):
    """The grid places of a mesh this module made: per vertex (point, ring), the size and the poles;
    None when the mesh holds no grid (another add-on's mesh, or faces that are not triangles)."""
    attribute = mesh.attributes.get(GRID_ATTRIBUTE)
    size = mesh.get(SIZE_KEY)
    if attribute is None or size is None or attribute.domain != "POINT" or not len(mesh.polygons):
        return None
    totals = np.empty(len(mesh.polygons), dtype=np.int32)
    mesh.polygons.foreach_get("loop_total", totals)
    if np.any(totals != 3):
        return None
    grid = np.empty(len(mesh.vertices), dtype=np.int32)
    attribute.data.foreach_get("value", grid)
    loops = np.empty(len(mesh.loops), dtype=np.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    points, rings = int(size[0]), int(size[1])
    poles = np.zeros(max(rings, 1), dtype=bool)
    for k in mesh.get(POLES_KEY, []):
        if 0 <= k < rings:
            poles[k] = True
    point, ring = grid % 257, np.minimum(grid // 257, max(rings - 1, 0))
    return point, ring, loops.reshape(-1, 3), points, rings, poles


def _user_state(mesh, obj):
    """What the user set on the mesh's faces, loops and vertices, with the grid places to find it by."""
    faces = len(mesh.polygons)
    state = {"grid": _grid_of(mesh), "faces": faces}
    materials = np.zeros(faces, dtype=np.int32)
    smooth = np.zeros(faces, dtype=bool)
    if faces:
        mesh.polygons.foreach_get("material_index", materials)
        mesh.polygons.foreach_get("use_smooth", smooth)
    state["materials"], state["smooth"] = materials, smooth
    uvs = []
    for layer in mesh.uv_layers:
        data = np.empty(len(mesh.loops) * 2, dtype=np.float32)
        layer.data.foreach_get("uv", data)
        uvs.append((layer.name, data.reshape(-1, 3, 2) if state["grid"] is not None else None))
    state["uvs"] = uvs
    state["uv_active"] = mesh.uv_layers.active_index
    state["uv_render"] = next((k for k, layer in enumerate(mesh.uv_layers) if layer.active_render), -1)
    weights = {}
    if obj is not None and len(obj.vertex_groups) and state["grid"] is not None:
        point, ring = state["grid"][0], state["grid"][1]
        for v in mesh.vertices:
            for g in v.groups:
                weights.setdefault(g.group, {})[(int(point[v.index]), int(ring[v.index]))] = g.weight
    state["weights"] = weights
    state["groups"] = [group.name for group in obj.vertex_groups] if obj is not None else []
    return state


def _unique_triangles(triangles):
    """The triangles without a repeat of the same three vertices (Blender keeps one such face)."""
    if not len(triangles):
        return triangles
    _, first = np.unique(np.sort(triangles, axis=1), axis=0, return_index=True)
    return triangles[np.sort(first)]


def build(mesh, values, obj=None):
    """Fills `mesh` with the plug-in's tube for `values` (key to number, as a file writes them),
    keeping what the user did to the faces, loops and vertices where the grid places match. `obj`, the
    object whose vertex groups to keep, may be None. Returns sentences on what could not be kept."""
    made = native.request(values)
    before = _user_state(mesh, obj)
    points, rings = made.points, made.rings
    point, ring = made.source % max(points, 1), made.source // max(points, 1)
    triangles = _unique_triangles(made.triangles.astype(np.int64))
    faces = len(triangles)

    mesh.clear_geometry()
    mesh.vertices.add(len(made.positions))
    mesh.vertices.foreach_set("co", made.positions.astype(np.float32).ravel())
    mesh.loops.add(faces * 3)
    mesh.loops.foreach_set("vertex_index", triangles.astype(np.int32).ravel())
    mesh.polygons.add(faces)
    mesh.polygons.foreach_set("loop_start", np.arange(0, faces * 3, 3, dtype=np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(faces, 3, dtype=np.int32))
    mesh.update(calc_edges=True)
    mesh.attributes.new(GRID_ATTRIBUTE, "INT", "POINT").data.foreach_set(
        "value", (ring * 257 + point).astype(np.int32))
    mesh[SIZE_KEY] = [points, rings]
    mesh[POLES_KEY] = [int(k) for k in np.flatnonzero(made.poles)]

    p, r = _corners(point, ring, triangles, points, rings, made.poles)
    period, spans = max(points - 1, 1), max(rings - 1, 1)
    grid_uv = np.stack([p / period, r / spans], axis=-1).astype(np.float32)

    notes = []
    old = before["grid"]
    same_size = old is not None and (old[3], old[4]) == (points, rings)
    counterpart = np.full(faces, -1, dtype=np.int64)
    if old is not None:
        op, orr = _corners(*old)
    if old is not None and faces:
        old_cells = _cells(op, orr, old[3], old[4], (old[3], old[4]))
        new_cells = _cells(p, r, points, rings, (old[3], old[4]))
        order = np.argsort(old_cells, kind="stable")
        at = np.searchsorted(old_cells[order], new_cells)
        at = np.minimum(at, len(order) - 1)
        found = old_cells[order][at] == new_cells
        counterpart = np.where(found, order[at], -1)
    matched = counterpart >= 0
    had_faces = before["faces"] > 0

    # Faces: the material and shading of the face at the same place; other faces take what most faces
    # had.
    if had_faces and faces:
        usual_material = int(np.bincount(before["materials"]).argmax()) if len(before["materials"]) else 0
        usual_smooth = bool(before["smooth"].mean() >= 0.5)
        materials = np.where(matched, before["materials"][np.maximum(counterpart, 0)], usual_material)
        smooth = np.where(matched, before["smooth"][np.maximum(counterpart, 0)], usual_smooth)
        mesh.polygons.foreach_set("material_index", materials.astype(np.int32))
        mesh.polygons.foreach_set("use_smooth", smooth.astype(bool))
        varied = len(np.unique(before["materials"])) > 1 or len(np.unique(before["smooth"])) > 1
        if varied and not matched.all():
            notes.append("%d of %d faces have no counterpart in the new grid: they take the material and "
                         "shading most faces had" % (int((~matched).sum()), faces))

    # UV maps: each map the user had, with the grid's coordinates where its faces have no counterpart
    # (all of them when the grid's size changed); a new tube gets the grid's map.
    # Only faces whose coordinates the user moved keep them: the others follow the new grid.
    layers = before["uvs"] or [(UV_NAME, None)]
    old_grid_uv = (np.stack([op / max(old[3] - 1, 1), orr / max(old[4] - 1, 1)], axis=-1)
                   if old is not None else np.zeros((0, 3, 2)))
    for name, data in layers:
        layer = mesh.uv_layers.new(name=name, do_init=False)
        uv = grid_uv
        if data is not None:
            moved = np.abs(data - old_grid_uv).max(axis=(1, 2)) > 1e-6
            if same_size:
                keep = matched & moved[np.maximum(counterpart, 0)]
                uv = np.where(keep[:, None, None], data[np.maximum(counterpart, 0)], grid_uv)
            elif moved.any():
                notes.append("UV map \"%s\" is the grid's again: the grid's size changed" % name)
        if layer is not None:
            layer.data.foreach_set("uv", uv.astype(np.float32).ravel())
    if before["uv_active"] >= 0 and before["uv_active"] < len(mesh.uv_layers):
        mesh.uv_layers.active_index = before["uv_active"]
    if 0 <= before["uv_render"] < len(mesh.uv_layers):
        mesh.uv_layers[before["uv_render"]].active_render = True

    # Vertex groups: weights of the vertex at the same grid point (the same grid size only). They are
    # written through a stand-in object with the same groups in the same order, as the object itself
    # may be in Edit Mode.
    if before["weights"]:
        if same_size:
            places = {(int(a), int(b)): k for k, (a, b) in enumerate(zip(point, ring))}
            holder = bpy.data.objects.new("vortell weights", mesh)
            try:
                groups = [holder.vertex_groups.new(name=name) for name in before["groups"]]
                for group_index, weights in before["weights"].items():
                    if group_index >= len(groups):
                        continue
                    by_weight = {}
                    for place, weight in weights.items():
                        if place in places:
                            by_weight.setdefault(weight, []).append(places[place])
                    for weight, indices in by_weight.items():
                        groups[group_index].add(indices, weight, "REPLACE")
            finally:
                bpy.data.objects.remove(holder)
        else:
            notes.append("vertex groups are empty: the grid's size changed")

    mesh.update()
    mesh[FINGERPRINT_KEY] = fingerprint(mesh)
    return notes

