# What a panel edit of a Vortell tube costs in Blender: the property change the panel makes (WidthTop,
# one step), which makes the 33 x 33 tube anew, timed on a fresh tube and on one a user has worked on
# (two materials by face, smooth shading, a painted UV map, a vertex group), and in Edit Mode. Then the
# rarer edits that change the mesh's vertices, on the worked-on tube: a top width of 0 (the top closes
# in a point: the same grid, other vertices) and another resolution (33 x 33 and 17 x 65 in turn).
#   env PATH=/usr/sbin:/usr/bin:/sbin:/bin blender -b --factory-startup --python bench/blender_edit.py -- \
#       build/release/vortell-blender-0.1.0.zip [EDITS] [--profile]
# Prints the median and quartiles of EDITS edits (100 unless given) in ms and the ratio to the 1.5 ms
# goal; --profile adds where the time of the worked-on tube's edits goes, those that keep the grid and
# those that make the mesh anew apart. A measurement, not a test: it asserts nothing about time.
import cProfile
import os
import pstats
import shutil
import sys
import tempfile
import time
import zipfile

import bpy
import numpy as np

GOAL_MS = 1.5
arguments = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
profile = "--profile" in arguments
arguments = [a for a in arguments if a != "--profile"]
if not arguments:
    sys.exit("usage: blender -b --python blender_edit.py -- ADDON_ZIP [EDITS] [--profile]")
ZIP = arguments[0]
EDITS = int(arguments[1]) if len(arguments) > 1 else 100

# The add-on from its ZIP, registered without touching the user's Blender configuration.
folder = tempfile.mkdtemp(prefix="vortell_bench_")
zipfile.ZipFile(ZIP).extractall(folder)
sys.path.insert(0, folder)
import vortell_blender  # noqa: E402

vortell_blender.register()


def choice(key, label):
    items = bpy.types.Object.bl_rna.properties["vortell"].fixed_type.properties[key].enum_items
    return next(item.identifier for item in items if item.name == label)


def fresh_tube():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    bpy.ops.mesh.vortell_tube_add(VortellAR=choice("VortellAR", "33 × 33"), WidthTop=20)
    obj = bpy.context.active_object
    size = list(obj.data["vortell_grid_size"])
    assert size == [33, 33], "the 33 x 33 choice made a %s grid" % size
    return obj


def worked_on(obj):
    """What a user does to a tube: materials by face, smooth shading, a painted UV map, a vertex group."""
    mesh = obj.data
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.shade_smooth()
    mesh.materials.append(bpy.data.materials.new("steel"))
    mesh.materials.append(bpy.data.materials.new("paint"))
    materials = np.zeros(len(mesh.polygons), dtype=np.int32)
    materials[::3] = 1
    mesh.polygons.foreach_set("material_index", materials)
    uv = np.empty(len(mesh.loops) * 2, dtype=np.float32)
    mesh.uv_layers["UVMap"].data.foreach_get("uv", uv)
    mesh.uv_layers.new(name="painted").data.foreach_set("uv", uv * 0.5 + 0.25)
    group = obj.vertex_groups.new(name="band")
    group.add(list(range(0, len(mesh.vertices), 7)), 0.75, "REPLACE")
    mesh.update()
    return obj


def edits(obj, count, profiler=None, key="WidthTop", values=(21, 20), updates=None):
    """Milliseconds of each of `count` edits, each setting `key` to the next of `values` in turn; by
    default a change of WidthTop by one step, as the panel's slider makes it. With a list `updates`,
    the scene is brought up to date after each edit (what Blender does before it draws), and the
    milliseconds that took go into the list."""
    times = []
    for k in range(count):
        value = values[k % len(values)]
        if profiler:
            profiler.enable()
        start = time.perf_counter()
        setattr(obj.vortell, key, value)
        times.append((time.perf_counter() - start) * 1000)
        if profiler:
            profiler.disable()
        if updates is not None:
            start = time.perf_counter()
            bpy.context.view_layer.update()
            updates.append((time.perf_counter() - start) * 1000)
    assert not obj.vortell.changed_by_hand, "an edit took the tube for a hand-edited mesh"
    return np.array(times)


def report(label, times):
    q1, median, q3 = np.percentile(times, [25, 50, 75])
    print("%-40s median %7.3f ms (quartiles %.3f-%.3f) over %d edits: %.2f x the %.1f ms goal"
          % (label, median, q1, q3, len(times), median / GOAL_MS, GOAL_MS))


try:
    edits(fresh_tube(), 5)  # loads the libraries and warms the caches
    report("fresh 33 x 33 tube", edits(fresh_tube(), EDITS))
    obj = worked_on(fresh_tube())
    profiler = cProfile.Profile() if profile else None
    report("worked-on 33 x 33 tube", edits(obj, EDITS, profiler))
    updates = []
    edits(obj, EDITS, updates=updates)
    print("%-40s median %7.3f ms: Blender's own work, not the add-on's" % (
        "  then the scene's update", np.median(updates)))
    bpy.ops.object.mode_set(mode="EDIT")
    report("worked-on tube in Edit Mode", edits(obj, EDITS))
    bpy.ops.object.mode_set(mode="OBJECT")
    rebuilds = cProfile.Profile() if profile else None
    report("worked-on tube, top closed and open", edits(obj, EDITS, rebuilds, values=(0, 20)))
    sizes = (choice("VortellAR", "33 × 33"), choice("VortellAR", "17 × 65"))
    report("worked-on tube, another resolution", edits(worked_on(fresh_tube()), EDITS, rebuilds,
                                                       key="VortellAR", values=sizes))
    if profiler:
        print("Edits that keep the grid:")
        pstats.Stats(profiler).sort_stats("tottime").print_stats(20)
        print("Edits that make the mesh anew:")
        pstats.Stats(rebuilds).sort_stats("cumulative").print_stats(30)
finally:
    vortell_blender.unregister()
    shutil.rmtree(folder, ignore_errors=True)
