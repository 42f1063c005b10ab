# The tube's mesh in Blender: the plug-in's vertices and triangles written into a mesh, with UV
# coordinates from its grid (around the ring, along the sweep, as Blender's primitives make them), and
# what the user did to the previous mesh carried over: each face's material and shading, every UV map,
# every attribute of vertices, edges, faces and corners (seams, sharp edges, creases, bevel weights,
# colors, selection and hiding, generic ones), custom normals, face maps, vertex groups with their
# weights and locks. Elements are matched by their place in the grid, so a different grid size still
# carries what lands at the same place of the tube; what cannot be carried is said. The usual edit
# changes the shape and not the grid's vertices and triangles: then only the coordinates are written,
# and all the rest stays as it is.
#
# The mesh also remembers a fingerprint of what the add-on made, so that a mesh changed by hand (a
# modifier applied, vertices moved) is noticed before a regeneration would throw that work away. A mesh
# moved, turned or scaled as a whole (Apply Location, Rotation or Scale, Set Origin) is still the
# add-on's: the affine map from the plug-in's coordinates is kept on the mesh, and every regeneration
# writes the plug-in's coordinates through it.

import hashlib
from collections import namedtuple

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


def _edges(mesh):
    """Each edge's two vertices, read as unsigned for the same reason as the loops."""
    edges = np.empty(len(mesh.edges) * 2, dtype=np.uint32)
    mesh.edges.foreach_get("vertices", edges)
    return edges.reshape(-1, 2).astype(np.int64)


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


def _clamp(x, low, high):
    """np.clip, which costs four times as much on these small arrays (its checks)."""
    return np.minimum(np.maximum(x, low), high)


def _corners(point, ring, triangles, points, rings, poles):
    """Per corner of each triangle, its place in the grid as (point, ring) numbers: the seam's corners
    taken on the side of the triangle, a collapsed ring's corner midway between the other two."""
    period = max(points - 1, 1)  # the seam column repeats the first
    on_ring = ring[triangles]
    p, r = point[triangles].astype(np.float64), on_ring.astype(np.float64)
    spread = p.max(axis=1) - p.min(axis=1)
    p[(spread > period / 2)[:, None] & (p < period / 2)] += period
    # The few triangles with a corner on a collapsed ring, again: the spread and mean of their other
    # corners (a mean of none is 0).
    rows = np.flatnonzero(poles[on_ring].any(axis=1))
    if len(rows):
        q, pole = point[triangles[rows]].astype(np.float64), poles[on_ring[rows]]
        spread = np.where(pole, -np.inf, q).max(axis=1) - np.where(pole, np.inf, q).min(axis=1)
        q = np.where((spread > period / 2)[:, None] & (q < period / 2), q + period, q)
        count = (~pole).sum(axis=1)
        others = np.divide(np.where(pole, 0.0, q).sum(axis=1), count, out=np.zeros(len(q)), where=count > 0)
        p[rows] = np.where(pole, others[:, None], q)
    return p, r


def _cells(p, r, points, rings, target):
    """Each triangle's cell and half in a grid of size `target` (points, rings): its own grid's cell
    when the sizes agree, the cell at the same place in the other grid when they do not."""
    period, spans = max(points - 1, 1), max(rings - 1, 1)
    t_period, t_spans = max(target[0] - 1, 1), max(target[1] - 1, 1)
    mean_p, mean_r = p.mean(axis=1), r.mean(axis=1)
    cell_p = np.floor(np.mod(mean_p, period) / period * t_period).astype(np.int64) % t_period
    cell_r = _clamp(np.floor(mean_r / spans * t_spans).astype(np.int64), 0, t_spans - 1)
    # The first half of a cell has two corners on its lower ring, the second two on its upper.
    half = (np.sum(r == r.min(axis=1)[:, None], axis=1) < 2).astype(np.int64)
    return (cell_r * PLACE_STRIDE + cell_p) * 2 + half


# A mesh's grid: per vertex its grid point (point in ring, ring), the triangles, the grid's points per
# ring and rings, and which rings collapsed to a point.
Grid = namedtuple("Grid", "point ring triangles points rings poles")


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
    return Grid(point.astype(np.int64), ring.astype(np.int64), loops.reshape(-1, 3), points, rings, poles)


# What a rebuild carries over, and how: every element of the old mesh (vertex, edge, face, face corner)
# stands at a place of its grid, and each new element takes the values of the old element at its
# place. With the same grid size a place is the same grid point; with another size it is the same
# point of the tube, the old grid's place nearest to it. These maps are the one rule: every
# attribute, property and group below goes through them.


def _round(x):
    return np.floor(x + 0.5).astype(np.int64)


def _extent(grid):
    """The grid's distinct points per ring (the seam column repeats the first) and its spans."""
    return max(grid.points - 1, 1), max(grid.rings - 1, 1)


def _pole_rows(grid):
    """Per vertex, the first and last ring it stands for: its own ring, or for the vertex of collapsed
    rings, the run of collapsed rings around its own."""
    rings = max(grid.rings, 1)
    first, last = np.arange(rings), np.arange(rings)
    for k in range(1, rings):
        if grid.poles[k] and grid.poles[k - 1]:
            first[k] = first[k - 1]
    for k in range(rings - 2, -1, -1):
        if grid.poles[k] and grid.poles[k + 1]:
            last[k] = last[k + 1]
    return first[grid.ring], last[grid.ring]


def _vertex_map(src, dst):
    """For each vertex of grid `dst`, the vertex of grid `src` at its place (-1 where none is). A
    collapsed ring's one vertex stands at every point of its rings."""
    period_s, spans_s = _extent(src)
    period_d, spans_d = _extent(dst)
    at = np.full((max(src.rings, 1), period_s), -1, dtype=np.int64)
    at[src.ring, src.point % period_s] = np.arange(len(src.point))
    first, last = _pole_rows(src)
    for v in np.flatnonzero(src.poles[src.ring]):
        at[first[v]:last[v] + 1, :] = v
    point = _round((dst.point % period_d) * (period_s / period_d)) % period_s
    ring = _clamp(_round(dst.ring * (spans_s / spans_d)), 0, max(src.rings - 1, 0))
    return at[ring, point]


def _edge_ends(grid, edges):
    """The grid places (point, ring) of each edge's two ends. A collapsed ring's vertex, at one end,
    stands at the other end's point, on the ring of its run nearest the other end: so the edges into
    a cap's centre are the sweep's edges of an open tube's last ring."""
    period = _extent(grid)[0]
    a, b = edges[:, 0], edges[:, 1]
    point, ring = grid.point % period, grid.ring
    first, last = _pole_rows(grid)
    pole = grid.poles[ring]
    pa, ra, pb, rb = point[a], ring[a], point[b], ring[b]
    only_a, only_b = pole[a] & ~pole[b], pole[b] & ~pole[a]
    pa, ra = np.where(only_a, pb, pa), np.where(only_a, _clamp(rb, first[a], last[a]), ra)
    pb, rb = np.where(only_b, pa, pb), np.where(only_b, _clamp(ra, first[b], last[b]), rb)
    return pa, ra, pb, rb


def _edge_keys(pa, ra, pb, rb):
    ka, kb = ra * PLACE_STRIDE + pa, rb * PLACE_STRIDE + pb
    return np.minimum(ka, kb) * PLACE_STRIDE * PLACE_STRIDE + np.maximum(ka, kb)


def _lines(index, factor, period=None, between=False):
    """The old grid's lines (rings, or points around a ring when `period` is given; with `between`,
    the spans between them) that belong to each new one `index` (a row each, nearest first, padded
    with -1): an old line belongs to the new line nearest to it. A new line that none belongs to (a
    finer grid) takes none, so that a line stays one line, or with `between` the span it lies in."""
    offset = 0.5 if between else 0.0
    centre = (index + offset) * factor - offset
    low = np.ceil((index + offset - 0.5) * factor - offset).astype(np.int64)
    high = np.ceil((index + offset + 0.5) * factor - offset).astype(np.int64) - 1
    if between:
        nearest = np.floor((index + 0.5) * factor).astype(np.int64)
        empty = high < low
        low, high = np.where(empty, nearest, low), np.where(empty, nearest, high)
    width = max(int((high - low).max()) + 1, 1) if len(index) else 1
    lines = low[:, None] + np.arange(width)
    if width == 1:  # one old line at most: nothing to order
        lines[high < low] = -1
    else:
        distance = np.abs(lines - centre[:, None])
        distance[lines > high[:, None]] = np.inf
        order = np.argsort(distance, axis=1, kind="stable")
        lines = np.take_along_axis(lines, order, axis=1)
        lines = np.where(np.take_along_axis(distance, order, axis=1) < np.inf, lines, -1)
    return lines if period is None else np.where(lines >= 0, lines % period, -1)


def _pairs(lines, spans):
    """Every line with every span, as two arrays of one row per edge (-1 where either is none)."""
    a = np.repeat(lines, spans.shape[1], axis=1)
    b = np.tile(spans, (1, lines.shape[1]))
    missing = (a < 0) | (b < 0)
    return np.where(missing, -1, a), np.where(missing, -1, b)


def _edge_map(src, src_edges, dst, dst_edges):
    """For each edge of `dst`, the edges of `src` at its place, best first (a row per edge, padded with
    -1). An edge along a ring or along the sweep lies on a grid line: it takes the edge at its place on
    each old line that belongs to its own line (the old lines nearest to it), so that a line of seams
    stays one line in a finer grid and a coarser one keeps every line. A diagonal takes the diagonal of
    its cell."""
    if not len(src_edges) or not len(dst_edges):
        return np.full((len(dst_edges), 1), -1, dtype=np.int64)
    period_s, spans_s = _extent(src)
    period_d, spans_d = _extent(dst)
    fp, fr = period_s / period_d, spans_s / spans_d
    keys = _edge_keys(*_edge_ends(src, src_edges))
    order = np.argsort(keys, kind="stable")
    sorted_keys = keys[order]
    src_pole = src.poles

    def find(p0, r0, p1, r1):
        # An end on a collapsed ring of `src` stands at the other end's point, as _edge_ends has it.
        missing = (p0 < 0) | (r0 < 0)
        r0, r1 = _clamp(r0, 0, src.rings - 1), _clamp(r1, 0, src.rings - 1)
        p0, p1 = p0 % period_s, p1 % period_s
        on0, on1 = src_pole[r0] & ~src_pole[r1], src_pole[r1] & ~src_pole[r0]
        p0, p1 = np.where(on0, p1, p0), np.where(on1, p0, p1)
        wanted = _edge_keys(p0, r0, p1, r1)
        at = np.minimum(np.searchsorted(sorted_keys, wanted), len(order) - 1)
        return np.where((sorted_keys[at] == wanted) & ~missing, order[at], -1)

    pa, ra, pb, rb = _edge_ends(dst, dst_edges)
    along_ring = ra == rb
    along_sweep = (pa == pb) & ~along_ring
    low_p = np.where((pb - pa) % period_d == 1, pa, pb)
    low_r = np.minimum(ra, rb)
    found = []  # each kind of edge apart: its edges, and the old edges of each
    # Along a ring: each old ring of its ring with each old span of its span.
    k = np.flatnonzero(along_ring)
    rows = _lines(ra[k], fr)
    rows, around = _pairs(np.where(rows < src.rings, rows, -1), _lines(low_p[k], fp, period_s, between=True))
    found.append((k, find(np.where(rows >= 0, around, -1), rows, around + 1, rows)))
    # Along the sweep: each old column of its column with each old span of its span.
    k = np.flatnonzero(along_sweep)
    columns, along = _pairs(_lines(pa[k], fp, period_s), _lines(low_r[k], fr, between=True))
    along = np.where(along < src.rings - 1, along, -1)
    found.append((k, find(columns, np.where(columns >= 0, along, -1), columns, along + 1)))
    # A diagonal: the diagonal of its cell.
    k = np.flatnonzero(~along_ring & ~along_sweep)
    cell_p = (np.floor((low_p[k] + 0.5) * fp).astype(np.int64) % period_s)[:, None]
    cell_r = _clamp(np.floor((low_r[k] + 0.5) * fr).astype(np.int64), 0, max(src.rings - 2, 0))[:, None]
    found.append((k, np.maximum(find(cell_p, cell_r, cell_p + 1, cell_r + 1),
                                find(cell_p + 1, cell_r, cell_p, cell_r + 1))))
    mapping = np.full((len(dst_edges), max(edges.shape[1] for _, edges in found)), -1, dtype=np.int64)
    for k, edges in found:
        mapping[k, :edges.shape[1]] = edges
    return mapping


def _face_map(src, dst, old_corners, corners):
    """For each triangle of `dst`, the triangle of `src` in the cell and half at its place (-1 where
    none is); `old_corners` and `corners` are the triangles' corners as _corners gives them."""
    (op, orr), (p, r) = old_corners, corners
    counterpart = np.full(len(dst.triangles), -1, dtype=np.int64)
    if len(src.triangles) and len(dst.triangles):
        old_cells = _cells(op, orr, src.points, src.rings, (src.points, src.rings))
        new_cells = _cells(p, r, dst.points, dst.rings, (src.points, src.rings))
        order = np.argsort(old_cells, kind="stable")
        at = np.minimum(np.searchsorted(old_cells[order], new_cells), len(order) - 1)
        counterpart = np.where(old_cells[order][at] == new_cells, order[at], -1)
    return counterpart


class _Maps:
    """The maps of one rebuild by domain (maps["EDGE"]), each made the first time it is asked for: a
    plain tube, on which the user set nothing, needs none of them. Without an old grid (a new tube,
    another add-on's mesh) nothing has a place."""

    def __init__(self, old, old_edges, new, corners, mesh):
        self.old, self.old_edges, self.new, self.corners, self.mesh = old, old_edges, new, corners, mesh
        self.counts = {"POINT": len(new.point), "EDGE": len(mesh.edges), "FACE": len(new.triangles),
                       "CORNER": 3 * len(new.triangles)}
        self._made = {}
        self._old_corners = None

    def old_corners(self):
        if self._old_corners is None:
            self._old_corners = _corners(*self.old)
        return self._old_corners

    def __getitem__(self, domain):
        if domain not in self._made:
            self._made[domain] = self._make(domain)
        return self._made[domain]

    def _make(self, domain):
        old, new = self.old, self.new
        if old is None:
            return np.full(self.counts[domain], -1, dtype=np.int64)
        if domain == "POINT":
            return _vertex_map(old, new)
        if domain == "EDGE":
            return _edge_map(old, self.old_edges, new, _edges(self.mesh))
        if domain == "FACE":
            return _face_map(old, new, self.old_corners(), self.corners)
        return _corner_map(self["FACE"], self.corners, self.old_corners(), old, new)


def _corner_map(counterpart, corners, old_corners, src, dst):
    """For each face corner of `dst` (three per triangle), the corner of its counterpart triangle
    nearest to it on the tube (-1 where the triangle has none)."""
    if not len(counterpart):
        return np.zeros(0, dtype=np.int64)
    (p, r), (op, orr) = corners, old_corners
    period_s, spans_s = _extent(src)
    period_d, spans_d = _extent(dst)
    face = np.maximum(counterpart, 0)
    cp = op[face] * (period_d / period_s)
    cr = orr[face] * (spans_d / spans_s)
    dp = np.abs(p[:, :, None] - cp[:, None, :]) % period_d
    dp = np.minimum(dp, period_d - dp)
    dr = r[:, :, None] - cr[:, None, :]
    nearest = np.argmin(dp * dp + dr * dr, axis=2)
    return np.where(counterpart[:, None] >= 0, face[:, None] * 3 + nearest, -1).ravel()


# The value kinds of Blender's attributes: the field foreach_get reads, values per element, the type.
_KINDS = {
    "FLOAT": ("value", 1, np.float32), "INT": ("value", 1, np.int32), "INT8": ("value", 1, np.int32),
    "BOOLEAN": ("value", 1, bool), "FLOAT2": ("vector", 2, np.float32), "INT32_2D": ("value", 2, np.int32),
    "FLOAT_VECTOR": ("vector", 3, np.float32), "FLOAT_COLOR": ("color", 4, np.float32),
    "BYTE_COLOR": ("color", 4, np.float32), "QUATERNION": ("value", 4, np.float32),
    "FLOAT4X4": ("value", 16, np.float32),
}
# What the mesh is made of, the grid places, and what the faces' own rules keep (material, shading).
_GEOMETRY = {"position", ".edge_verts", ".corner_vert", ".corner_edge", GRID_ATTRIBUTE, "material_index",
             "sharp_face"}
_ELEMENTS = {"POINT": "vertices", "EDGE": "edges", "FACE": "faces", "CORNER": "face corners"}
# The names the notes give Blender's own attributes; selection and hiding in Edit Mode are kept
# without a word.
_LABELS = {".uv_seam": "seams", "uv_seam": "seams", "sharp_edge": "sharp edges", "crease_edge": "edge creases",
           "crease_vert": "vertex creases", "bevel_weight_edge": "edge bevel weights",
           "bevel_weight_vert": "vertex bevel weights", "freestyle_edge": "Freestyle edge marks",
           "freestyle_face": "Freestyle face marks"}
_QUIET = {".select_vert", ".select_edge", ".select_poly", ".hide_vert", ".hide_edge", ".hide_poly"}
# Before Blender kept them as attributes (3.4 keeps seams, sharp edges, creases and bevel weights in
# the elements' own layers): the element property and the attribute names that replaced it.
_LEGACY = (
    ("EDGE", "use_seam", (".uv_seam", "uv_seam")), ("EDGE", "use_edge_sharp", ("sharp_edge",)),
    ("EDGE", "crease", ("crease_edge",)), ("EDGE", "bevel_weight", ("bevel_weight_edge",)),
    ("POINT", "bevel_weight", ("bevel_weight_vert",)), ("EDGE", "use_freestyle_mark", ("freestyle_edge",)),
    ("FACE", "use_freestyle_mark", ("freestyle_face",)),
)
_COLLECTIONS = {"POINT": "vertices", "EDGE": "edges", "FACE": "polygons", "CORNER": "loops"}
_TYPES = {"POINT": bpy.types.MeshVertex, "EDGE": bpy.types.MeshEdge, "FACE": bpy.types.MeshPolygon}


class _Channel:
    """One kind of value the user set per element: where it lives, its values (a row per element),
    the value an element without a counterpart takes (None: the value most elements have), and how to
    write it into the new mesh."""

    def __init__(self, label, domain, values, write, default=None, quiet=False):
        self.label, self.domain, self.values, self.write = label, domain, values, write
        self.default, self.quiet = default, quiet


def _byte_field(attribute):
    # Byte colours as their bytes (sRGB) where Blender offers that, so that they come back unchanged.
    return "color_srgb" if "color_srgb" in attribute.data[0].bl_rna.properties else "color"


def _attribute_channel(mesh, attribute, count):
    name, kind, domain = attribute.name, attribute.data_type, attribute.domain
    field, width, dtype = _KINDS[kind]
    if kind == "BYTE_COLOR" and count:
        field = _byte_field(attribute)
    values = np.empty(count * width, dtype=dtype)
    attribute.data.foreach_get(field, values)
    color = name in {a.name for a in getattr(mesh, "color_attributes", ())}
    label = _LABELS.get(name, ("color attribute \"%s\"" if color else "attribute \"%s\"") % name)

    def write(new_mesh, data):
        made = new_mesh.attributes.get(name)
        if made is not None and (made.data_type != kind or made.domain != domain):
            new_mesh.attributes.remove(made)
            made = None
        if made is None:
            made = new_mesh.attributes.new(name, kind, domain)
        if len(data):
            made.data.foreach_set(field, data.astype(dtype).ravel())
    return _Channel(label, domain, values.reshape(count, width), write, quiet=name in _QUIET)


def _legacy_channel(mesh, domain, prop, count):
    collection = getattr(mesh, _COLLECTIONS[domain])
    dtype = bool if isinstance(_TYPES[domain].bl_rna.properties[prop], bpy.types.BoolProperty) else np.float32
    values = np.empty(count, dtype=dtype)
    collection.foreach_get(prop, values)
    if not values.any():
        return None

    def write(new_mesh, data):
        getattr(new_mesh, _COLLECTIONS[domain]).foreach_set(prop, data.astype(dtype).ravel())
    label = _LABELS.get(dict((p, a[0]) for d, p, a in _LEGACY if d == domain)[prop], prop)
    return _Channel(label, domain, values.reshape(count, 1), write)


def _face_map_channel(mesh, count):
    """Face maps (Blender 3.x): each face's map, -1 for none; the maps themselves are the object's."""
    if "face_maps" not in bpy.types.Mesh.bl_rna.properties or not len(mesh.face_maps):
        return None
    values = np.empty(count, dtype=np.int32)
    mesh.face_maps[0].data.foreach_get("value", values)

    def write(new_mesh, data):
        layer = new_mesh.face_maps[0] if len(new_mesh.face_maps) else new_mesh.face_maps.new()
        layer.data.foreach_set("value", data.astype(np.int32).ravel())
    return _Channel("face maps", "FACE", values.reshape(count, 1), write, default=-1)


def _corner_normals(mesh):
    normals = np.empty(len(mesh.loops) * 3, dtype=np.float32)
    if "corner_normals" in bpy.types.Mesh.bl_rna.properties:  # Blender 4.1 and later
        mesh.corner_normals.foreach_get("vector", normals)
    else:
        mesh.calc_normals_split()
        mesh.loops.foreach_get("normal", normals)
    return normals.reshape(-1, 3)


def _normals_channel(mesh):
    """Custom normals, as the normal of each face corner; a corner without a counterpart (0, 0, 0),
    which Blender takes as the corner's own normal. Written last, over the new faces' shading."""
    if not mesh.has_custom_normals:
        return None

    def write(new_mesh, data):
        # A corner without a counterpart (a new face at a vertex) takes the normal of another corner of
        # its vertex: Blender gives the corners of one smooth fan one normal, and would blend it in.
        loops = _loops(new_mesh)
        known = np.any(data != 0, axis=1)
        by_vertex = np.zeros((len(new_mesh.vertices), 3), dtype=data.dtype)
        by_vertex[loops[known]] = data[known]
        data = np.where(known[:, None], data, by_vertex[loops])
        new_mesh.normals_split_custom_set([tuple(n) for n in data])
    return _Channel("custom normals", "CORNER", _corner_normals(mesh), write, default=0)


def _group_state(holder):
    """The vertex groups of the mesh of `holder` (an object of it): names, lock flags, the active one,
    and per group each vertex's weight (NaN where the vertex is not in it). Blender offers no array
    access to weights, so they are read vertex by vertex."""
    groups = [(group.name, group.lock_weight) for group in holder.vertex_groups]
    weights = np.full((len(groups), len(holder.data.vertices)), np.nan, dtype=np.float32)
    if groups:
        for v in holder.data.vertices:
            for g in v.groups:
                if g.group < len(groups):
                    weights[g.group, v.index] = g.weight
    return groups, holder.vertex_groups.active_index, weights


def _channels(mesh):
    """Everything the user set per element of `mesh` that a rebuild carries over, as channels: every
    attribute Blender keeps (colors, generic ones, and in Blender 4 seams, sharp edges, creases, bevel
    weights, selection and hiding), the element properties that Blender 3.4 keeps outside attributes,
    face maps and custom normals. UV maps, materials, shading and vertex groups have rules of their own.
    Returns the channels and the sentences on what cannot be read."""
    counts = {"POINT": len(mesh.vertices), "EDGE": len(mesh.edges), "FACE": len(mesh.polygons),
              "CORNER": len(mesh.loops)}
    uv_names = {layer.name for layer in mesh.uv_layers}
    channels, notes, names = [], [], set()
    for attribute in mesh.attributes:
        name = attribute.name
        if name in _GEOMETRY or name in uv_names or name.startswith((".vs.", ".es.")):
            continue  # the geometry, the UV maps, their selection in the UV editor
        names.add(name)
        if attribute.data_type not in _KINDS or attribute.domain not in counts:
            notes.append("attribute \"%s\" (%s) could not be kept" % (name, attribute.data_type.lower()))
            continue
        channels.append(_attribute_channel(mesh, attribute, counts[attribute.domain]))
    for domain, prop, replaced_by in _LEGACY:
        if prop in _TYPES[domain].bl_rna.properties and not names.intersection(replaced_by):
            channel = _legacy_channel(mesh, domain, prop, counts[domain])
            if channel is not None:
                channels.append(channel)
    if "vertex_creases" in bpy.types.Mesh.bl_rna.properties and len(mesh.vertex_creases):
        notes.append("vertex creases could not be kept")
    for channel in (_face_map_channel(mesh, counts["FACE"]), _normals_channel(mesh)):
        if channel is not None:
            channels.append(channel)
    return channels, notes


def _colors_chosen(mesh):
    """The active color attribute and the one that renders, by name."""
    colors = getattr(mesh, "color_attributes", None)
    if colors is None:
        return None, None
    active = getattr(colors, "active_color", None)
    render = getattr(colors, "render_color_index", -1)
    return (active.name if active is not None else None,
            colors[render].name if 0 <= render < len(colors) else None)


def _choose_colors(mesh, chosen):
    colors = getattr(mesh, "color_attributes", None)
    active, render = chosen
    names = [a.name for a in colors] if colors is not None else []
    if active in names:
        colors.active_color = colors[active]
    if render in names:
        colors.render_color_index = names.index(render)


def _face_materials(mesh, values, write=False):
    """Reads each face's material into `values`, or writes it from them, through the attribute Blender
    keeps them in (since 3.4; the faces' own property goes face by face, 20 to 200 times slower). No
    attribute means material 0 everywhere."""
    attribute = mesh.attributes.get("material_index")
    if attribute is None or attribute.domain != "FACE" or attribute.data_type != "INT":
        if not write:
            values[:] = 0
            return
        if not values.any():
            return
        attribute = mesh.attributes.new("material_index", "INT", "FACE")
    getattr(attribute.data, "foreach_set" if write else "foreach_get")("value", values)


def _uv_values(mesh, layer):
    """A UV map's values and their field: through its attribute from Blender 3.5 on, where the
    layer's own data is some 50 times slower."""
    attribute = mesh.attributes.get(layer.name) if bpy.app.version >= (3, 5) else None
    if attribute is not None and attribute.data_type == "FLOAT2" and attribute.domain == "CORNER":
        return attribute.data, "vector"
    return layer.data, "uv"


def _user_state(mesh, holder):
    """What the user set on the mesh's vertices, edges, faces and corners, with the grid places to find
    it by; `holder` is an object of the mesh, through which its vertex groups are read."""
    faces = len(mesh.polygons)
    state = {"grid": _grid_of(mesh), "faces": faces}
    materials = np.zeros(faces, dtype=np.int32)
    smooth = np.zeros(faces, dtype=bool)
    if faces:
        _face_materials(mesh, materials)
        mesh.polygons.foreach_get("use_smooth", smooth)
    state["materials"], state["smooth"] = materials, smooth
    uvs = []
    for layer in mesh.uv_layers:
        data = np.empty(len(mesh.loops) * 2, dtype=np.float32)
        values, field = _uv_values(mesh, layer)
        values.foreach_get(field, data)
        uvs.append((layer.name, data.reshape(-1, 3, 2) if state["grid"] is not None else None))
    state["uvs"] = uvs
    state["uv_active"] = mesh.uv_layers.active_index
    state["uv_render"] = next((k for k, layer in enumerate(mesh.uv_layers) if layer.active_render), -1)
    state["edges"] = _edges(mesh)
    state["channels"], state["unreadable"] = _channels(mesh)
    state["colors"] = _colors_chosen(mesh)
    active = mesh.attributes.active
    state["active_attribute"] = active.name if active is not None else None
    state["groups"] = _group_state(holder)
    return state


def _lost(had, mapping, kept):
    """How many of the old elements marked in `had` no new element holds: `mapping` gives each new
    element's old ones (a row each), `kept[i, k]` whether new element i holds the value of its k-th."""
    held = np.zeros(len(had), dtype=bool)
    held[mapping[(mapping >= 0) & kept]] = True
    return int((had & ~held).sum())


def _usual(values):
    """The row most elements have (the first such in order of value)."""
    if values.shape[1] == 1:
        rows, counts = np.unique(values[:, 0], return_counts=True)
        return rows[counts.argmax():counts.argmax() + 1]
    rows, counts = np.unique(values, axis=0, return_counts=True)
    return rows[counts.argmax()]


def _carry(channel, maps, count):
    """The channel's values for the new elements, and a sentence when some old values are not in the
    new mesh. The map of the channel's domain in `maps` gives each new element's old ones, best
    first: it takes the first of them with a value of its own, where none has one the value most
    elements had. Values all alike need no map."""
    values = channel.values
    if channel.default is None and len(values):
        default = _usual(values)
    else:
        default = np.full(values.shape[1], 0 if channel.default is None else channel.default, dtype=values.dtype)
    data = np.tile(default, (count, 1))
    had = np.any(values != default, axis=1)
    if not had.any():
        return data, None
    mapping = maps[channel.domain].reshape(count, -1)
    unset = np.ones(count, dtype=bool)
    for k in range(mapping.shape[1]):
        old = mapping[:, k]
        take = unset & (old >= 0)
        if k:
            take &= had[np.maximum(old, 0)]
        data[take] = values[old[take]]
        unset &= ~(take & had[np.maximum(old, 0)])
    if channel.quiet:
        return data, None
    kept = np.zeros(mapping.shape, dtype=bool)
    for k in range(mapping.shape[1]):
        kept[:, k] = np.all(data == values[np.maximum(mapping[:, k], 0)], axis=1)
    lost = _lost(had, mapping, kept)
    note = None
    if lost:
        note = "%s: %d of %d %s have no counterpart in the new grid, and lose it" % (
            channel.label, lost, int(had.sum()), _ELEMENTS[channel.domain])
    return data, note


def _write_groups(holder, groups, active, weights, maps):
    """Makes the vertex groups again, every one in its order with its lock flag, each new vertex with
    the weights of its counterpart (by maps["POINT"]). Returns a sentence per group that lost weights."""
    notes = []
    made = [holder.vertex_groups.new(name=name) for name, _ in groups]
    for index, group in enumerate(made):
        old = weights[index]
        if np.isnan(old).all():
            continue  # an empty group stays empty
        vertex_map = maps["POINT"]
        found = vertex_map >= 0
        new = np.full(len(vertex_map), np.nan, dtype=np.float32)
        new[found] = old[vertex_map[found]]
        vertices = np.flatnonzero(~np.isnan(new))
        # One call per distinct weight: a group takes a list of vertices with one weight.
        values = new[vertices]
        order = np.argsort(values, kind="stable")
        distinct, starts = np.unique(values[order], return_index=True)
        for weight, part in zip(distinct, np.split(vertices[order], starts[1:])):
            group.add(part.tolist(), float(weight), "REPLACE")
        lost = _lost(~np.isnan(old), vertex_map[:, None], ~np.isnan(new)[:, None])
        if lost:
            notes.append("vertex group \"%s\": %d of %d weighted vertices have no counterpart in the new grid"
                         % (group.name, lost, int((~np.isnan(old)).sum())))
    for group, (_, locked) in zip(made, groups):
        group.lock_weight = locked
    if 0 <= active < len(made):
        holder.vertex_groups.active_index = active
    return notes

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
    action = keys.animation_data.action if keys.animation_data else None
    return dict(blocks=blocks, placed=grid is not None and len(grid.point) == len(reference),
                use_relative=keys.use_relative, action=action)


def _restore_keys(mesh, state, maps, same_size, positions, holder):
    """Makes the shape keys of `state` again on the new mesh (through `holder`, an object of it), each
    key's offsets at the vertex of the same grid place (maps["POINT"]), none where the new vertex has no
    counterpart. Returns a sentence when the keys cannot be kept: with another grid size the nearest
    place is another point of the tube, and the keys are removed rather than made wrong."""
    if not state["placed"] or not same_size:
        return "shape keys removed: the grid's size changed"
    counterpart = maps["POINT"]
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


def _parented_to(mesh):
    """The objects parented to vertices of an object of `mesh`."""
    return [child for child in bpy.data.objects
            if child.parent is not None and child.parent.data == mesh and child.parent_type in {"VERTEX", "VERTEX_3"}]


def build(mesh, values, obj=None):
    """Fills `mesh` with the plug-in's tube for `values` (key to number, as a file writes them),
    keeping what the user did to its vertices, edges, faces and corners at their grid places. `obj`,
    the object being edited (its mesh may be `mesh` or, in Edit Mode, the copy `mesh` is), may be None;
    objects parented to its vertices keep their place on the tube. Returns sentences on what could not
    be kept."""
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
    # A stand-in object of the mesh: vertex groups and shape keys are read and written through an
    # object, and `obj` itself may be in Edit Mode.
    holder = bpy.data.objects.new("vortell rebuild", mesh)
    try:
        before = _user_state(mesh, holder)
        keys = _key_state(mesh)
        if keys is not None:
            # The keys hold a coordinate per vertex: they go with the old vertices and are made again.
            holder.shape_key_clear()
        notes = _rebuild(mesh, made, positions, before, keys, holder)
    finally:
        bpy.data.objects.remove(holder)
    old = before["grid"]
    children = _parented_to(obj.data) if obj is not None and old is not None else []
    if children:
        # Objects parented to vertices stay at their place on the tube: each old vertex's new one.
        moves = _vertex_map(_grid_of(mesh), old)
        for child in children:
            indices = [int(moves[k]) if 0 <= k < len(moves) and moves[k] >= 0 else k for k in child.parent_vertices]
            if list(child.parent_vertices) != indices:
                child.parent_vertices = indices
    return notes


def _rebuild(mesh, made, positions, before, keys, holder):
    points, rings = made.points, made.rings
    point, ring = made.source % max(points, 1), made.source // max(points, 1)
    triangles = _unique_triangles(made.triangles, len(made.source)).astype(np.int64)
    faces = len(triangles)
    mesh.clear_geometry()
    mesh.vertices.add(len(positions))
    mesh.vertices.foreach_set("co", positions.astype(np.float32).ravel())
    mesh.loops.add(faces * 3)
    mesh.loops.foreach_set("vertex_index", triangles.astype(np.uint32).ravel())
    mesh.polygons.add(faces)
    # Unsigned, as the loops: signed arrays go face by face.
    mesh.polygons.foreach_set("loop_start", np.arange(0, faces * 3, 3, dtype=np.uint32))
    mesh.polygons.foreach_set("loop_total", np.full(faces, 3, dtype=np.uint32))
    mesh.update(calc_edges=True)
    mesh.attributes.new(GRID_ATTRIBUTE, "INT", "POINT").data.foreach_set(
        "value", (ring * PLACE_STRIDE + point).astype(np.int32))
    mesh[SIZE_KEY] = [points, rings]
    mesh[POLES_KEY] = [int(k) for k in np.flatnonzero(made.poles)]
    new = Grid(point, ring, triangles, points, rings, made.poles)

    p, r = _corners(*new)
    period, spans = _extent(new)
    grid_uv = np.stack([p / period, r / spans], axis=-1).astype(np.float32)

    notes = list(before["unreadable"])
    old = before["grid"]
    same_size = old is not None and (old.points, old.rings) == (points, rings)
    maps = _Maps(old, before["edges"], new, (p, r), mesh)

    # Faces: the material and shading of the face at the same place; other faces take what most faces
    # had. Faces all alike stay alike, without a map.
    if before["faces"] and faces:
        materials, smooth = before["materials"], before["smooth"]
        varied = materials.min() != materials.max() or smooth.min() != smooth.max()
        if varied:
            counterpart = maps["FACE"]
            matched = counterpart >= 0
            usual_material = int(np.bincount(materials).argmax())
            usual_smooth = bool(smooth.mean() >= 0.5)
            materials = np.where(matched, materials[np.maximum(counterpart, 0)], usual_material)
            smooth = np.where(matched, smooth[np.maximum(counterpart, 0)], usual_smooth)
            if not matched.all():
                notes.append("%d of %d faces have no counterpart in the new grid: they take the material and "
                             "shading most faces had" % (int((~matched).sum()), faces))
        else:
            materials, smooth = np.full(faces, materials[0]), np.full(faces, smooth[0])
        _face_materials(mesh, materials.astype(np.int32), write=True)
        mesh.polygons.foreach_set("use_smooth", smooth.astype(bool))

    # UV maps: each map the user had, with the grid's coordinates where its faces have no counterpart
    # (all of them when the grid's size changed); a new tube gets the grid's map.
    # Only faces whose coordinates the user moved keep them: the others follow the new grid.
    layers = before["uvs"] or [(UV_NAME, None)]
    for name, data in layers:
        layer = mesh.uv_layers.new(name=name, do_init=False)
        uv = grid_uv
        if data is not None:
            old_p, old_r = maps.old_corners()
            old_period, old_spans = _extent(old)
            old_grid_uv = np.stack([old_p / old_period, old_r / old_spans], axis=-1)
            moved = np.abs(data - old_grid_uv).max(axis=(1, 2)) > 1e-6
            if same_size and moved.any():
                counterpart, corner = maps["FACE"], maps["CORNER"]
                keep = ((counterpart >= 0) & moved[np.maximum(counterpart, 0)])[:, None]
                uv = np.where(keep[:, :, None], data.reshape(-1, 2)[np.maximum(corner, 0)].reshape(-1, 3, 2), grid_uv)
            elif moved.any():
                notes.append("UV map \"%s\" is the grid's again: the grid's size changed" % name)
        if layer is not None:
            values, field = _uv_values(mesh, layer)
            values.foreach_set(field, uv.astype(np.float32).ravel())
    if before["uv_active"] >= 0 and before["uv_active"] < len(mesh.uv_layers):
        mesh.uv_layers.active_index = before["uv_active"]
    if 0 <= before["uv_render"] < len(mesh.uv_layers):
        mesh.uv_layers[before["uv_render"]].active_render = True

    # Every other channel by the map of its domain; custom normals last, over the faces' shading.
    for channel in before["channels"]:
        data, note = _carry(channel, maps, maps.counts[channel.domain])
        channel.write(mesh, data)
        if note:
            notes.append(note)
    _choose_colors(mesh, before["colors"])
    active = before["active_attribute"]
    if active is not None and mesh.attributes.get(active) is not None:
        mesh.attributes.active = mesh.attributes[active]

    # Vertex groups: every group again, with the weights of the vertex at each vertex's place.
    groups, active, weights = before["groups"]
    notes += _write_groups(holder, groups, active, weights, maps)

    if keys is not None:
        note = _restore_keys(mesh, keys, maps, same_size, positions, holder)
        if note:
            notes.append(note)

    mesh.update()
    # The fingerprint of what was just written, as fingerprint(mesh) would read it back.
    mesh[FINGERPRINT_KEY] = _digest(positions.astype(np.float32).ravel(), triangles.astype(np.uint32).ravel(),
                                    np.full(faces, 3, dtype=np.int32))
    return notes
