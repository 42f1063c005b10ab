#!/usr/bin/env python3
"""Names a fuzz target's seeds for what they hold, in place of the hashes libFuzzer names them by:
what the target takes each part of the input for (read from the input's layout, or for the targets that
read theirs as they go, from the target itself with VORTELL_FUZZ_DESCRIBE set), then the settings
file's encoding, line ends, sections, keys and odd bytes. A name already taken gets a number. Only
hash-named seeds (and "seedNN") are renamed; names given by hand stay.

  fuzz/name_seeds.py fuzz_ini_editor fuzz/corpus/fuzz_ini_editor --build build/fuzz
"""
import argparse
import itertools
import os
import re
import struct
import subprocess

KEYS = ["TotalVortells", "WidthTop", "WidthBtm", "ZPosTop", "ZPosBtm", "DemtTop", "DemtBtm", "Clockwize",
        "VortellAR", "ShapeNum", "ShapeRotated", "ShapeCrystallized", "ShapeArranged", "isCylinder"]
UNNAMED = re.compile(r"^([0-9a-f]{40}|seed\d+)$")


def decoded(body):
    for mark, encoding, name in ((b"\xff\xfe", "utf-16-le", "utf16le-bom"), (b"\xfe\xff", "utf-16-be", "utf16be-bom"),
                                 (b"\xef\xbb\xbf", "utf-8", "utf8-bom")):
        if body.startswith(mark):
            return name, body[len(mark):].decode(encoding, "replace")
    try:
        return ("utf8" if any(b >= 0x80 for b in body) else "ascii"), body.decode("utf-8")
    except UnicodeDecodeError:
        return "not-utf8", body.decode("latin-1")


def file_words(body, keys=True):
    """The settings file's encoding, line ends, sections, keys and odd bytes."""
    if not body:
        return ["empty-file"]
    encoding, text = decoded(body)
    words = [encoding]
    crlf = text.count("\r\n")
    ends = [k for k, n in (("crlf", crlf), ("cr", text.count("\r") - crlf), ("lf", text.count("\n") - crlf)) if n]
    words.append("one-line" if not ends else "mixed-ends" if len(ends) > 1 else ends[0])
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    sections = [l.strip()[1:].split("]")[0].strip().lower() for l in lines if l.strip().startswith("[")]
    setup = sections.count("setup")
    words.append("no-section" if not sections else "no-setup" if not setup else "setup-twice" if setup > 1 else "")
    if len(sections) > setup:
        words.append("more-sections")
    if "\0" in text:
        words.append("nul")
    if any(ord(c) < 0x20 and c not in "\r\n\t\0" for c in text):
        words.append("controls")
    if encoding.startswith("utf16") and len(body) % 2:
        words.append("odd-length")
    named = [k.strip().lower() for k in (l.split("=")[0] for l in lines if "=" in l)]
    if keys:
        known = [k for k in KEYS if k.lower() in named]
        if 0 < len(known) <= 2:
            words.extend(known)
        elif known:
            words.append("%d-keys" % len(known))
    if len(set(named)) < len(named):
        words.append("key-twice")
    return [w for w in words if w][:6]


def text_word(text, limit=20):
    out = ""
    for c in text:
        out += c if (c.isascii() and (c.isalnum() or c in ".+-")) else "_" if c == " " else "u%04X" % ord(c)
    return (out or "empty")[:limit]


def name_word(name):
    """An object's name: itself when it is a short plain one, else what is odd about it."""
    if not name:
        return "unnamed"
    if re.fullmatch(rb"[A-Za-z0-9._-]{1,12}", name):
        return "named-" + name.decode()
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        return "name-not-utf8"
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c in "\u2028\u2029" for c in text):
        return "name-with-controls"
    if any(c in "<>&\"'" for c in text):
        return "name-with-xml-markup"
    return "name-utf8" if any(ord(c) > 0x7F for c in text) else "name-with-blanks-or-marks"


def value_parsers(data):
    if not data:
        return ["empty"]
    separator = "comma" if data[0] & 1 else "dot"
    if data[0] & 2:
        text = "".join(chr(b) for b in data[1:])
        return [separator, "bytes", text_word(text)]
    text = data[1:1 + (len(data) - 1) // 2 * 2].decode("utf-16-le", "replace")
    return [separator, "utf16", text_word(text)]


def ini_editor(data):
    values = ["31", "empty", "hex-1F", "a-space-b", "e-acute-euro"]
    keys = KEYS + ["semicolon-WidthTop", "Bre-accented"]
    if len(data) < 2:
        return ["too-short"]
    key = keys[data[0] % len(keys)]
    edit = ["unset", key] if data[1] >= 0xC0 else ["set", key, "to", values[data[1] % len(values)]]
    return edit + file_words(data[2:], keys=False)[:5]


def write_path(data):
    if len(data) < 3:
        return ["too-short"]
    choices = data[0]
    kind = ["no-file", "file", "link", "folder"][choices & 3]
    rest = data[3:]
    b_size = data[1] if kind in ("file", "link") else 0
    rest = rest[b_size:]
    a = "a-is-b" if choices & 4 else "a-differs" if choices & 8 else "no-a"
    if a == "a-differs":
        rest = rest[data[2]:]
    words = [kind, a, ["0600", "0644", "0640", "0664"][choices >> 4 & 3]]
    if choices & 0x40:
        words.append("durable")
    if choices & 0x80 and kind != "folder" and len(rest) >= 2:
        how = rest[0]
        words += ["other", ["renames", "writes-in-place", "removes"][(how >> 4) % 3], "at-call", str(1 + (how & 15))]
    return words


def mesh_encoders(data):
    words = []
    at = 1
    if not data:
        return ["empty"]
    if data[0] & 1:
        if len(data) < 9:
            return ["too-short"]
        words.append("scale-%.3g" % struct.unpack("<d", data[1:9])[0])
        at = 9
    if data[0] & 2 and at < len(data):
        n = min(data[at], len(data) - at - 1)
        words.append("unit-" + text_word(data[at + 1:at + 1 + n].decode("latin-1"), 10))
        at += 1 + n
    if at >= len(data):
        return words + ["no-settings"]
    n = min(data[at], len(data) - at - 1)
    name = data[at + 1:at + 1 + n]
    words.append(name_word(name))
    return words + file_words(data[at + 1 + n:])[:4]


def host_library(data):
    if len(data) < 2:
        return ["too-short"]
    how = data[0]
    words = [["settings-ini", "accented-name", "name-not-utf8", "no-file"][how & 3]]
    if how & 4:
        words.append("header-spoiled")
    words.append("buffer-%d" % ((how >> 3) * 7 + 1))
    edits, at, unset = data[1] % 4, 2, False
    for _ in range(edits):
        if at + 2 > len(data):
            break
        value = data[at + 1]
        at += 2
        if value >= 0xF0:
            unset = True
        else:
            at += min(value % 16, len(data) - at)
    words.append("%d-edits" % edits + ("-with-unset" if unset else ""))
    return words + file_words(data[at:])[:4]


def described(binary):
    def words(data, path):
        run = subprocess.run([binary, path], capture_output=True, text=True, errors="replace",
                             env={**os.environ, "VORTELL_FUZZ_DESCRIBE": "1", "LLVM_PROFILE_FILE": "/dev/null"})
        steps = [l.split(": ", 1)[1] for l in run.stderr.splitlines() if l.startswith("describe: ")]
        out = []
        for step, same in itertools.groupby(steps):  # a run of one step as "step-xN"
            n = len(list(same))
            out.append(step if n == 1 else "%s-x%d" % (step, n))
        return out[:6] or ["nothing"]
    return words


FILES = {"fuzz_ini_reader", "fuzz_request", "fuzz_settings_report"}
LAYOUTS = {"fuzz_value_parsers": value_parsers, "fuzz_ini_editor": ini_editor, "fuzz_write_path": write_path,
           "fuzz_mesh_encoders": mesh_encoders, "fuzz_host_library": host_library}
DESCRIBED = {"fuzz_studio_api", "fuzz_web_module"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("target")
    parser.add_argument("folder")
    parser.add_argument("--build", default="build/fuzz", help="where the targets that describe their input are")
    args = parser.parse_args()
    if args.target in FILES:
        name_of = lambda data, path: file_words(data)
    elif args.target in LAYOUTS:
        name_of = lambda data, path: LAYOUTS[args.target](data)
    elif args.target in DESCRIBED:
        name_of = described(os.path.abspath(os.path.join(args.build, args.target)))
    else:
        raise SystemExit("name_seeds.py: no naming for " + args.target)
    files = sorted(os.listdir(args.folder))
    taken = {f for f in files if not UNNAMED.match(f)}
    for f in files:
        if not UNNAMED.match(f):
            continue
        path = os.path.join(args.folder, f)
        with open(path, "rb") as seed:
            base = "-".join(name_of(seed.read(), path))
        name, n = base, 2
        while name in taken:
            name, n = "%s-%d" % (base, n), n + 1
        taken.add(name)
        os.rename(path, os.path.join(args.folder, name))
        print(f, "->", name)


if __name__ == "__main__":
    main()
