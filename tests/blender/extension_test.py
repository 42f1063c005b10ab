# The add-on's ZIP as an extension of Blender 4.2 and later, through Blender's own command line:
#   blender -b --factory-startup --python-exit-code 1 --python extension_test.py -- ZIP
# The ZIP validates; its manifest's platforms are those whose libraries it holds; `extension
# install-file -e` installs and enables it in the user repository; a new Blender session has it enabled
# under its extension name, adds a tube with it, and writes nothing into the extension's folder.
# Blender before 4.2 has no extensions: the test is skipped (exit status 77).
import json
import os
import sys
import zipfile

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_support import arguments, blender, check, finish

ZIP = arguments()[0]

# Run in the new session: what it finds of the extension, and a tube added with it.
SESSION = r'''
import json, os, bpy
module = "bl_ext.user_default.vortell"
enabled = [a.module for a in bpy.context.preferences.addons if "vortell" in a.module]
folder = os.path.join(bpy.utils.user_resource("EXTENSIONS"), "user_default", "vortell")
def files():
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, dirs, names in os.walk(folder)
                  for f in names if "__pycache__" not in d)
before = files()
bpy.ops.mesh.vortell_tube_add(WidthTop=30)
obj = bpy.context.active_object
obj.vortell.WidthTop = 45
print("SESSION " + json.dumps(dict(enabled=enabled, tube=obj.vortell.is_vortell, vertices=len(obj.data.vertices),
                                   width=obj.vortell.WidthTop, notes=obj.vortell.notes, before=before,
                                   after=files())))
'''


def main():
    import tomllib

    with zipfile.ZipFile(ZIP) as archive:
        names = archive.namelist()
        manifest = tomllib.loads(archive.read("vortell_blender/blender_manifest.toml").decode("utf-8"))
    libraries = {"linux-x64": "vortell_blender/lib/vortell.so", "windows-x64": "vortell_blender/lib/vortell.dll"}
    check(sorted(manifest["platforms"]) == sorted(p for p, lib in libraries.items() if lib in names),
          "the manifest's platforms (%s) are those whose libraries the ZIP holds" % manifest["platforms"])

    status, output = blender("--factory-startup", "--command", "extension", "validate", ZIP)
    check(status == 0 and "Success" in output, "extension validate: %d %s" % (status, output))
    status, output = blender("--factory-startup", "--command", "extension", "install-file", "-r", "user_default",
                             "-e", ZIP)
    check(status == 0 and 'Installed "vortell"' in output, "extension install-file: %d %s" % (status, output))

    # A new session, with the preferences the installation saved.
    status, output = blender("--python-exit-code", "1", "--python-expr", SESSION)
    lines = [line for line in output.splitlines() if line.startswith("SESSION ")]
    check(status == 0 and len(lines) == 1, "the new session adds a tube: %d %s" % (status, output))
    if len(lines) != 1:
        return
    found = json.loads(lines[0][len("SESSION "):])
    check(found["enabled"] == ["bl_ext.user_default.vortell"], "enabled as an extension: %s" % found["enabled"])
    check(found["tube"] and found["vertices"] > 100 and found["width"] == 45 and not found["notes"],
          "the extension adds a tube and regenerates it: %s" % found)
    check("lib/libvortell_host.so" in found["before"] and found["after"] == found["before"],
          "nothing is written into the extension's folder: %s, then %s" % (found["before"], found["after"]))


if bpy.app.version < (4, 2, 0):
    print("skipped: Blender %s has no extensions" % bpy.app.version_string)
    sys.exit(77)
main()
finish()
