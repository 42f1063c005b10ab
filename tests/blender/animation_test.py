# Tubes whose settings an animation gives, in Debian's Blender, headless:
#   blender -b --factory-startup --python-exit-code 1 --python animation_test.py -- ZIP OUT_DIR
# Drivers fed by another object's location or by a custom property of the scene or of the tube give
# the tube of the driven value, after a frame change and when only the driving value changes, in the
# mesh and in the evaluated one; a .blend with a keyframed setting, rendered by Blender's own command
# line in a process of its own (a frame, and an animation), gives at each frame the picture of the tube
# made with that frame's value. The add-on is enabled in the preferences (BLENDER_USER_CONFIG) that
# those processes read.
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_support import (add_tube, arguments, blender as run_blender, check, coordinates, finish, fresh_scene,
                             install_addon, pixels, render_stage, run_each, work_folder)

ZIP, OUT = arguments()[:2]


def tube_of(**settings):
    """The coordinates of a tube made directly with `settings`."""
    obj = add_tube(**settings)
    try:
        return coordinates(obj.data)
    finally:
        mesh = obj.data
        bpy.data.objects.remove(obj)
        bpy.data.meshes.remove(mesh)


def evaluated_coordinates(obj):
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = obj.evaluated_get(depsgraph)
    try:
        return coordinates(evaluated.to_mesh())
    finally:
        evaluated.to_mesh_clear()


def drive(obj, key, expression, kind, **target):
    """A driver on the tube's setting `key`: `expression` of one variable `v`."""
    fcurve = obj.vortell.driver_add(key)
    driver = fcurve.driver
    driver.type = "SCRIPTED"
    driver.expression = expression
    variable = driver.variables.new()
    variable.name = "v"
    variable.type = kind
    for name, value in target.items():
        setattr(variable.targets[0], name, value)
    return fcurve


def test_drivers():
    scene = bpy.context.scene
    mover = bpy.data.objects.new("mover", None)
    scene.collection.objects.link(mover)
    scene["amount"] = 30.0
    by_location = add_tube()
    drive(by_location, "WidthTop", "20 + 10 * v", "TRANSFORMS", id=mover, transform_type="LOC_X",
          transform_space="WORLD_SPACE")
    by_scene = add_tube()
    drive(by_scene, "WidthTop", "v", "SINGLE_PROP", id_type="SCENE", id=scene, data_path='["amount"]')
    by_own = add_tube()
    by_own["amount"] = 25.0
    drive(by_own, "WidthBtm", "v", "SINGLE_PROP", id_type="OBJECT", id=by_own, data_path='["amount"]')
    tubes = (("location", by_location, "WidthTop"), ("scene's property", by_scene, "WidthTop"),
             ("tube's own property", by_own, "WidthBtm"))
    # Per step: the driving values, whether the frame changes or only the driving value, and the
    # setting each tube should then show, in the order of `tubes`.
    steps = (
        (dict(x=1.0, scene=30.0, own=25.0), "frame", (30, 30, 25)),
        (dict(x=3.0, scene=45.0, own=50.0), "frame", (50, 45, 50)),
        (dict(x=-1.0, scene=12.0, own=8.0), "update", (10, 12, 8)),
        (dict(x=2.0, scene=12.0, own=8.0), "update", (40, 12, 8)),
    )
    frame = 1
    for driving, how, wanted in steps:
        mover.location.x = driving["x"]
        scene["amount"] = driving["scene"]
        by_own["amount"] = driving["own"]
        # What the properties' editors do: a custom property set from Python tags nothing itself.
        for owner in (scene, by_own):
            owner.update_tag()
        if how == "frame":
            frame += 1
            scene.frame_set(frame)
        else:
            # No frame change: the depsgraph evaluates what changed, as the viewport does after a move.
            bpy.context.view_layer.update()
        for (label, obj, key), value in zip(tubes, wanted):
            expected = tube_of(**{key: value})
            what = "a driver fed by the %s, after %s with %s: %s=%d" % (label, how, driving, key, value)
            mesh = coordinates(obj.data)
            check(mesh.shape == expected.shape and np.array_equal(mesh, expected), what + ": the mesh")
            evaluated = evaluated_coordinates(obj)
            check(evaluated.shape == expected.shape and np.array_equal(evaluated, expected),
                  what + ": the evaluated mesh")
            check(not obj.vortell.changed_by_hand, what + ": still the tube")
    fresh_scene()


def blender(*arguments):
    """Blender's command line in a process of its own, its exit status; what it printed when it failed."""
    status, output = run_blender(*arguments)
    if status != 0 or "Traceback" in output:
        print(output)
    return status


def test_command_line_renders(work):
    """A saved .blend with a keyframed setting, rendered by `blender -b FILE -f N` and by `-a`: the
    render's own depsgraph goes through the add-on's handler in that process too."""
    scene = bpy.context.scene
    render_stage(scene)
    obj = add_tube(WidthTop=20)
    obj.vortell.keyframe_insert("WidthTop", frame=1)
    obj.vortell.WidthTop = 60
    obj.vortell.keyframe_insert("WidthTop", frame=21)
    scene.frame_set(1)
    blend = os.path.join(work, "animated.blend")
    scene.render.filepath = os.path.join(work, "frame_")
    bpy.ops.wm.save_as_mainfile(filepath=blend)

    check(blender(blend, "-f", "21") == 0, "blender -b FILE -f 21 renders")
    still_21 = os.path.join(work, "frame_0021.png")
    check(blender(blend, "-o", os.path.join(work, "animation_"), "-s", "1", "-e", "21", "-j", "20", "-a") == 0,
          "blender -b FILE -s 1 -e 21 -j 20 -a renders")
    rendered = {("-f", 21): still_21}
    rendered.update({("-a", frame): os.path.join(work, "animation_%04d.png" % frame) for frame in (1, 21)})
    missing = [path for path in rendered.values() if not os.path.isfile(path)]
    check(not missing, "the command line wrote every frame: %s missing" % missing)

    # The same tube without the animation, made with each keyframe's value, rendered here.
    obj.animation_data_clear()
    for frame, width in ((1, 20), (21, 60)):
        obj.vortell.WidthTop = width
        scene.render.filepath = os.path.join(work, "still_%d.png" % width)
        bpy.ops.render.render(write_still=True)
        still = pixels(scene.render.filepath)
        for (how, at), path in rendered.items():
            if at == frame and os.path.isfile(path):
                picture = pixels(path)
                check(picture.shape == still.shape and np.array_equal(picture, still),
                      "blender %s: frame %d is the tube of WidthTop=%d (largest difference %g)"
                      % (how, frame, width, np.abs(picture - still).max() if picture.shape == still.shape else -1))
    if all(os.path.isfile(rendered[("-a", frame)]) for frame in (1, 21)):
        check(not np.array_equal(pixels(rendered[("-a", 1)]), pixels(rendered[("-a", 21)])),
              "the two rendered frames differ")
    fresh_scene()


def main():
    install_addon(ZIP)
    # The processes of Blender's command line read these preferences: the add-on is enabled there too.
    bpy.ops.wm.save_userpref()
    fresh_scene()
    with work_folder("vortell_animation_") as work:
        run_each((test_drivers, lambda: test_command_line_renders(work)))


main()
finish()
