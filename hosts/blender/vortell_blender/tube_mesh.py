# The tube's mesh in Blender: the plug-in's vertices and triangles written into a mesh, with UV
# coordinates from its grid (around the ring, along the sweep, as Blender's primitives make them), and
# what the user did to the previous mesh carried over: each face's material and shading, every UV map,
# vertex group weights. Faces and vertices are matched by their place in the grid, so a different grid
# size still carries what lands on a face; what cannot be carried is said. The usual edit changes the
# shape and not the grid's vertices and triangles: then only the coordinates are written, and all the
# rest stays as it is.
#
# The mesh also remembers a fingerprint of what the add-on made, so that a mesh changed by hand (a
# modifier applied, vertices moved) is noticed before a regeneration would throw that work away. A mesh
# moved, turned or scaled as a whole (Apply Location, Rotation or Scale, Set Origin) is still the
# add-on's: the affine map from the plug-in's coordinates is kept on the mesh, and every regeneration
# writes the plug-in's coordinates through it.

import hashlib

import bpy
import numpy as np

from . import native

# Grid places are numbered ring * PLACE_STRIDE + point, in saved files too: the record's capacity, so
# that a place means the same in every grid.
PLACE_STRIDE = 257
GRID_ATTRIBUTE = "vortell_grid"  # per vertex: its grid place, the grid point it stands for
SIZE_KEY = "vortell_grid_size"  # on the mesh: points per ring and rings of its grid
POLES_KEY = "vortell_poles"  # on the mesh: the rings that collapsed to a point
FINGERPRINT_KEY = "vortell_fingerprint"
TRANSFORM_KEY = "vortell_transform"  # on the mesh: the affine map (3 x 4, by rows) on the plug-in's coordinates
UV_NAME = "UVMap"  # the name Blender's primitives give their UV map


def _loops(mesh):
    """Each loop's vertex. Read as unsigned, the type Blender keeps them in: a signed array makes
    foreach_get go loop by loop, some 25 times slower."""
    loops = np.empty(len(mesh.loops), dtype=np.uint32)
    mesh.loops.foreach_get("vertex_index", loops)
    return loops


def _digest(co, loops, totals):
    """The fingerprint of coordinates (float32), loops' vertices and faces' sizes (32-bit integers)."""
    digest = hashlib.blake2b(digest_size=16)
    for array in (co, loops, totals):
        digest.update(array.tobytes())
    return digest.hexdigest()


def _totals(mesh):
    """Each face's number of corners. Every face has at least three, so as many loops as three per
    face means triangles only, without reading the faces one by one."""
    faces = len(mesh.polygons)
    if len(mesh.loops) == 3 * faces:
        return np.full(faces, 3, dtype=np.int32)
    totals = np.empty(faces, dtype=np.int32)
    mesh.polygons.foreach_get("loop_total", totals)
    return totals


def fingerprint(mesh):
    """A digest of the mesh's shape: its coordinates and which vertices each face joins."""
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    return _digest(co, _loops(mesh), _totals(mesh))


def changed_by_hand(mesh):
    """Whether the mesh is no longer the one the add-on made (a mesh of an older add-on, which kept no
    fingerprint, counts as the add-on's)."""
    made = mesh.get(FINGERPRINT_KEY)
    return made is not None and made != fingerprint(mesh)


def _placed(mesh, positions):
    """The plug-in's coordinates through the mesh's kept affine map, if it has one."""
    kept = mesh.get(TRANSFORM_KEY)
    if kept is None or len(kept) != 12:
        return positions
    matrix = np.array(kept, dtype=np.float64).reshape(3, 4)
    return positions @ matrix[:, :3].T + matrix[:, 3]


def adopt_transform(mesh, values):
    """Whether `mesh` is the plug-in's mesh for `values` (those it was made from) under one affine map,
    the same triangles of the same vertices: then the map is kept for the regenerations to come and
    the mesh is the add-on's again. The map is fitted to all vertices; one moved by hand leaves a
    residual far above single precision's."""
    made = native.request(values)
    triangles = _unique_triangles(made.triangles, len(made.source))
    if (len(mesh.vertices) != len(made.positions) or len(mesh.loops) != triangles.size
            or np.any(_totals(mesh) != 3) or not np.array_equal(_loops(mesh), triangles.ravel())):
        return False
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    co = co.reshape(-1, 3).astype(np.float64)
    design = np.c_[made.positions, np.ones(len(co))]
    solution, _, rank, _ = np.linalg.lstsq(design, co, rcond=None)
    if rank < 4:
        return False  # a flat grid: the map is not fixed by it
    size = max(float(np.abs(co).max()), float(np.ptp(co, axis=0).max()), 1e-30)
    if np.abs(design @ solution - co).max() > 1e-5 * size:
        return False
    mesh[TRANSFORM_KEY] = [float(x) for x in solution.T.ravel()]
    mesh[FINGERPRINT_KEY] = fingerprint(mesh)
    return True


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
    return (cell_r * PLACE_STRIDE + cell_p) * 2 + half


def _grid_of(mesh):
    """The grid places of a mesh this module made: per vertex (point, ring), the size and the poles;
    None when the mesh holds no grid (another add-on's mesh, or faces that are not triangles)."""
    attribute = mesh.attributes.get(GRID_ATTRIBUTE)
    size = mesh.get(SIZE_KEY)
    if attribute is None or size is None or attribute.domain != "POINT" or not len(mesh.polygons):
        return None
    if np.any(_totals(mesh) != 3):
        return None
    grid = np.empty(len(mesh.vertices), dtype=np.int32)
    attribute.data.foreach_get("value", grid)
    loops = _loops(mesh).astype(np.int64)
    points, rings = int(size[0]), int(size[1])
    poles = np.zeros(max(rings, 1), dtype=bool)
    for k in mesh.get(POLES_KEY, []):
        if 0 <= k < rings:
            poles[k] = True
    point, ring = grid % PLACE_STRIDE, np.minimum(grid // PLACE_STRIDE, max(rings - 1, 0))
    return point, ring, loops.reshape(-1, 3), points, rings, poles


def _user_state(mesh, obj, size):
    """What the user set on the mesh's faces, loops and vertices, with the grid places to find it by.
    Vertex group weights are read only when the grid keeps its `size` (points, rings): otherwise they
    cannot be kept, and only whether there were any is told."""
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
    # Per group, the grid places (ring * PLACE_STRIDE + point) of its vertices and their weights. Blender offers
    # no array access to weights, so this reads vertex by vertex, and only when they can be kept.
    weights = {}
    if obj is not None and len(obj.vertex_groups) and state["grid"] is not None:
        point, ring = state["grid"][0], state["grid"][1]
        if tuple(state["grid"][3:5]) == tuple(size):
            for v in mesh.vertices:
                for g in v.groups:
                    places, values = weights.setdefault(g.group, ([], []))
                    places.append(int(ring[v.index]) * PLACE_STRIDE + int(point[v.index]))
                    values.append(g.weight)
        elif any(len(v.groups) for v in mesh.vertices):
            weights = None  # there were weights; they cannot be kept
    state["weights"] = weights
    state["groups"] = [group.name for group in obj.vertex_groups] if obj is not None else []
    return state


def _unique_triangles(triangles, vertices):
    """The triangles without a repeat of the same three vertices (Blender keeps one such face)."""
    if not len(triangles):
        return triangles
    # Each triangle's vertices, sorted, as one number: unique numbers are unique triangles.
    ordered = np.sort(triangles.astype(np.int64), axis=1)
    keys = (ordered[:, 0] * vertices + ordered[:, 1]) * vertices + ordered[:, 2]
    _, first = np.unique(keys, return_index=True)
    return triangles if len(first) == len(triangles) else triangles[np.sort(first)]


def _same_grid(mesh, made):
    """Whether `mesh` already joins vertices of the same grid places into the same triangles as the
    plug-in's new mesh `made`, so that only the coordinates change and everything the user set on
    faces, loops, edges and vertices stays where it is (shape keys move with the shape). A mesh
    without a UV map is made anew as a whole (a tube without UVs gets the grid's)."""
    attribute = mesh.attributes.get(GRID_ATTRIBUTE)
    if (attribute is None or attribute.domain != "POINT" or attribute.data_type != "INT"
            or not len(mesh.uv_layers)
            or list(mesh.get(SIZE_KEY, ())) != [made.points, made.rings]
            or list(mesh.get(POLES_KEY, ())) != [int(k) for k in np.flatnonzero(made.poles)]
            or len(mesh.vertices) != len(made.source) or len(mesh.loops) != made.triangles.size
            or len(mesh.polygons) != len(made.triangles)):
        return False
    grid = np.empty(len(mesh.vertices), dtype=np.int32)
    attribute.data.foreach_get("value", grid)
    points = max(made.points, 1)
    if not np.array_equal(grid, made.source // points * PLACE_STRIDE + made.source % points):
        return False
    # The mesh's triangles have no repeats (build removed them), so the new ones equal to them have none.
    return np.array_equal(_loops(mesh), made.triangles.ravel())


def _key_co(block):
    co = np.empty(len(block.data) * 3, dtype=np.float32)
    block.data.foreach_get("co", co)
    return co.reshape(-1, 3)


def _move_keys(mesh, positions):
    """The same grid, another shape: every shape key moves with the reference key to the new
    coordinates, keeping its offsets from it (and so from every other key)."""
    keys = mesh.shape_keys
    new, reference = positions.astype(np.float32), _key_co(keys.reference_key)
    for block in keys.key_blocks:
        co = new if block == keys.reference_key else new + (_key_co(block) - reference)
        block.data.foreach_set("co", co.ravel())


_KEY_SETTINGS = ("value", "slider_min", "slider_max", "mute", "interpolation", "vertex_group")


def _key_state(mesh):
    """The shape keys of `mesh` before it is made anew: each key's settings and offsets from the
    reference key, the grid place of each vertex, the keys' animation; None without keys."""
    keys = mesh.shape_keys
    if keys is None:
        return None
    reference = _key_co(keys.reference_key)
    blocks = []
    for block in keys.key_blocks:
        co = _key_co(block)
        blocks.append(dict(name=block.name, relative=block.relative_key.name,
                           settings={name: getattr(block, name) for name in _KEY_SETTINGS},
                           offsets=co - reference if len(co) == len(reference) else None))
    grid = _grid_of(mesh)
    places = None
    if grid is not None and len(grid[0]) == len(reference):
        places = grid[1].astype(np.int64) * PLACE_STRIDE + grid[0]
    action = keys.animation_data.action if keys.animation_data else None
    return dict(blocks=blocks, places=places, size=None if grid is None else (grid[3], grid[4]),
                use_relative=keys.use_relative, action=action)


def _restore_keys(mesh, state, places, size, positions, holder):
    """Makes the shape keys of `state` again on the new mesh (through `holder`, an object of it), each
    key's offsets at the vertex of the same grid place, none where the new vertex has no counterpart.
    Returns a sentence when the keys cannot be kept: with another grid size, a place means another
    point of the tube, and the keys are removed rather than made wrong."""
    if state["places"] is None or state["size"] != size:
        return "shape keys removed: the grid's size changed"
    # The old vertex at each new vertex's grid place (-1 where none is).
    old_at = np.full(PLACE_STRIDE * max(size[1], 1), -1, dtype=np.int64)
    old_at[state["places"]] = np.arange(len(state["places"]))
    counterpart = old_at[places]
    found = counterpart >= 0
    made = {}
    for block in state["blocks"]:
        key = holder.shape_key_add(name=block["name"], from_mix=False)
        made[block["name"]] = key
        offsets = np.zeros(positions.shape, dtype=np.float32)
        if block["offsets"] is not None:
            offsets[found] = block["offsets"][counterpart[found]]
        key.data.foreach_set("co", (positions.astype(np.float32) + offsets).ravel())
        for name, value in block["settings"].items():
            setattr(key, name, value)
    for block in state["blocks"]:
        if block["relative"] in made:
            made[block["name"]].relative_key = made[block["relative"]]
    mesh.shape_keys.use_relative = state["use_relative"]
    if state["action"] is not None:
        mesh.shape_keys.animation_data_create().action = state["action"]
    return None


def build(mesh, values, obj=None):
    """Fills `mesh` with the plug-in's tube for `values` (key to number, as a file writes them),
    keeping what the user did to the faces, loops and vertices where the grid places match. `obj`, the
    object whose vertex groups to keep, may be None. Returns sentences on what could not be kept."""
    made = native.request(values)
    positions = _placed(mesh, made.positions)
    if _same_grid(mesh, made):
        # The usual edit: the same grid, another shape. Only the coordinates are written.
        co = positions.astype(np.float32).ravel()
        mesh.vertices.foreach_set("co", co)
        if mesh.shape_keys is not None:
            _move_keys(mesh, positions)
        mesh.update()
        mesh[FINGERPRINT_KEY] = _digest(co, made.triangles.ravel(), np.full(len(made.triangles), 3, np.int32))
        return []
    points, rings = made.points, made.rings
    before = _user_state(mesh, obj, (points, rings))
    point, ring = made.source % max(points, 1), made.source // max(points, 1)
    triangles = _unique_triangles(made.triangles, len(made.source)).astype(np.int64)
    faces = len(triangles)
    keys = _key_state(mesh)
    if keys is not None:
        # The keys hold a coordinate per vertex: they go with the old vertices and are made again.
        holder = bpy.data.objects.new("vortell keys", mesh)
        try:
            holder.shape_key_clear()
        finally:
            bpy.data.objects.remove(holder)

    mesh.clear_geometry()
    mesh.vertices.add(len(positions))
    mesh.vertices.foreach_set("co", positions.astype(np.float32).ravel())
    mesh.loops.add(faces * 3)
    mesh.loops.foreach_set("vertex_index", triangles.astype(np.uint32).ravel())
    mesh.polygons.add(faces)
    mesh.polygons.foreach_set("loop_start", np.arange(0, faces * 3, 3, dtype=np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(faces, 3, dtype=np.int32))
    mesh.update(calc_edges=True)
    mesh.attributes.new(GRID_ATTRIBUTE, "INT", "POINT").data.foreach_set(
        "value", (ring * PLACE_STRIDE + point).astype(np.int32))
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
    if before["weights"] is None:
        notes.append("vertex groups are empty: the grid's size changed")
    elif before["weights"]:
        # The new vertex at each grid place (-1 where none is).
        vertex_at = np.full(PLACE_STRIDE * max(rings, 1), -1, dtype=np.int64)
        vertex_at[ring * PLACE_STRIDE + point] = np.arange(len(point))
        holder = bpy.data.objects.new("vortell weights", mesh)
        try:
            groups = [holder.vertex_groups.new(name=name) for name in before["groups"]]
            for group_index, (places, values) in before["weights"].items():
                if group_index >= len(groups):
                    continue
                vertices = vertex_at[np.array(places)]
                values = np.array(values, dtype=np.float32)[vertices >= 0]
                vertices = vertices[vertices >= 0]
                # One call per distinct weight: a group takes a list of vertices with one weight.
                order = np.argsort(values, kind="stable")
                weights, starts = np.unique(values[order], return_index=True)
                for weight, part in zip(weights, np.split(vertices[order], starts[1:])):
                    groups[group_index].add(part.tolist(), float(weight), "REPLACE")
        finally:
            bpy.data.objects.remove(holder)

    if keys is not None:
        holder = bpy.data.objects.new("vortell keys", mesh)
        try:
            note = _restore_keys(mesh, keys, ring * PLACE_STRIDE + point, (points, rings), positions, holder)
        finally:
            bpy.data.objects.remove(holder)
        if note:
            notes.append(note)

    mesh.update()
    mesh[FINGERPRINT_KEY] = fingerprint(mesh)
    return notes

