# What the Blender tests share: their arguments, the check that collects failures, the add-on installed
# and enabled, tubes and a scene emptied between tests, a small scene to render and its pictures read
# back, each test run on its own, Blender's command line in a process of its own, and the ending. Each test puts this folder on its path and imports it:
#   sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contextlib
import shutil
import subprocess
import sys
import tempfile
import traceback

import bpy
import numpy as np

failures = []


def arguments():
    """The test's own arguments, those after Blender's `--`."""
    return sys.argv[sys.argv.index("--") + 1:]


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def install_addon(zip_path, enable=True):
    """The add-on's ZIP installed as a user installs it and, unless told, enabled: its module."""
    bpy.ops.preferences.addon_install(filepath=zip_path)
    if not enable:
        return None
    bpy.ops.preferences.addon_enable(module="vortell_blender")
    import vortell_blender
    return vortell_blender


def choice(key, value):
    """The enum identifier that stands for a value a settings file writes."""
    items = bpy.types.Object.bl_rna.properties["vortell"].fixed_type.properties[key].enum_items
    return next(item.identifier for item in items if item.value == value)


def add_tube(**settings):
    if bpy.context.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.mesh.vortell_tube_add(**settings)
    return bpy.context.active_object


def coordinates(mesh):
    """A mesh's vertices, one row each, in the single precision Blender keeps them in."""
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    return co.reshape(-1, 3)


def fresh_scene():
    if bpy.context.mode != "OBJECT":
        bpy.ops.object.mode_set(mode="OBJECT")
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    for mesh in list(bpy.data.meshes):
        bpy.data.meshes.remove(mesh)


def render_stage(scene):
    """A camera, a sun and Cycles at one sample on 40 x 30 pixels, written as PNG: a render that takes
    moments and gives the same pixels for the same shape."""
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    camera.location, camera.rotation_euler = (4.2, -4.2, 2.6), (1.17, 0.0, 0.785)
    scene.camera = camera
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.rotation_euler = (0.7, 0.2, 0.9)
    scene.collection.objects.link(sun)
    scene.render.engine = "CYCLES"
    scene.cycles.device, scene.cycles.samples, scene.cycles.use_denoising = "CPU", 1, False
    scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 40, 30, 100
    scene.render.image_settings.file_format = "PNG"


def pixels(path):
    """A picture's pixels as Blender reads them."""
    image = bpy.data.images.load(path)
    try:
        return np.array(image.pixels[:], dtype=np.float32)
    finally:
        bpy.data.images.remove(image)


@contextlib.contextmanager
def work_folder(prefix):
    """A folder for the test's files, removed afterwards."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_each(tests):
    """Runs each test: one that raises is a failure, and the next starts from an empty scene."""
    for test in tests:
        try:
            test()
        except Exception:
            traceback.print_exc()
            failures.append("exception in %s" % getattr(test, "__name__", test))
            fresh_scene()


def blender(*arguments):
    """Blender's command line in a process of its own, with this one's preferences and scripts: its exit
    status and what it printed."""
    done = subprocess.run([bpy.app.binary_path, "-b", *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300)
    return done.returncode, done.stdout


def finish():
    """Ends Blender with the test's verdict."""
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)
