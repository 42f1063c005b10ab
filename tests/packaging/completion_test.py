"""Bash completion of vortell as a user meets it: an interactive bash on a terminal, bash-completion
loading the built script by the command's name, keys typed, and the command line read back as readline
left it. File names with blanks and colons, typed bare, with backslashes or in quotes; option values
after a blank and after "=", comma lists of formats, `set`'s keys with a bare "=" and no blank after;
and for every command the options its help names, each value-taking one completing its values (or
nothing, for a number) and each flag leaving the settings files to complete after it.

Usage: completion_test.py VORTELL_TOOL COMPLETION_SCRIPT BASH_COMPLETION
"""
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

TOOL, SCRIPT, BASH_COMPLETION = sys.argv[1:4]

TAB = "\t"
# insert-completions: every match put on the line, so that a list can be read as the line.
ALL = "\x18a"
# The line as readline holds it, between two markers the test finds in the terminal's output.
SHOW_LINE = "\x18\x0c"
START, END = b"\x1e", b"\x1f"

FILES = ["my coil.ini", "coil.ini", "a:b.ini", "w=2.ini", "my out.stl", "view.png", "notes.txt", "sub/spring.ini"]


def tool_help(*words):
    return subprocess.run([TOOL, *words], check=True, capture_output=True, text=True).stdout


def section(text, heading):
    """The lines under a heading of the tool's help, up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(heading) + 1
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return lines[start:end]


def help_options(lines):
    """The options a help's lines name, each with whether it takes a value: "  -o, --output OUTPUT  a
    file" names -o and --output, which do; "  --strict  treat" names --strict, which does not."""
    options = {}
    for line in lines:
        match = re.match(r"  (-[\w-]+(?:, -[\w-]+)*)( \S+)?(  |$)", line)
        if match:
            for name in match.group(1).split(", "):
                options[name] = match.group(2) is not None
    return options


class Shell:
    """An interactive bash on a pseudo-terminal, in `folder`, started without any startup file of the
    machine's, then given bash-completion as a user's .bashrc loads it, with vortell's script where
    bash-completion looks for a user's completions in `home`."""

    def __init__(self, home, folder):
        completions = os.path.join(home, ".local/share/bash-completion/completions")
        os.makedirs(completions)
        shutil.copy(SCRIPT, os.path.join(completions, "vortell"))
        os.makedirs(os.path.join(home, "bin"))
        os.symlink(os.path.abspath(TOOL), os.path.join(home, "bin/vortell"))
        rc = os.path.join(home, ".bashrc")
        with open(rc, "w") as out:
            out.write(
                "PS1='$ '\n"
                f". {shlex.quote(BASH_COMPLETION)}\n"
                'bind -x \'"\\C-x\\C-l": printf "\\036%s\\037" "$READLINE_LINE"\'\n'
                "bind '\"\\C-xa\": insert-completions'\n"
                "echo ready\n"
            )
        with open(os.path.join(home, ".inputrc"), "w") as out:
            out.write(
                "set bell-style none\nset completion-query-items 10000\nset page-completions off\n"
                "set enable-bracketed-paste off\nset show-all-if-ambiguous off\n"
            )
        env = {
            "PATH": os.path.join(home, "bin") + ":/usr/bin:/bin",
            "HOME": home,
            "INPUTRC": os.path.join(home, ".inputrc"),
            "TERM": "dumb",
            "LANG": "C.UTF-8",
        }
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        # Wide enough that no line wraps.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 500, 0, 0))
        self.output = b""
        os.write(self.fd, f". {shlex.quote(rc)}\n".encode())
        self.read_to(b"ready\r\n")

    def read_to(self, token, seconds=20):
        deadline = time.monotonic() + seconds
        while token not in self.output:
            ready, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError(f"bash printed no {token!r}: {self.output[-500:]!r}")
            self.output += os.read(self.fd, 65536)
        end = self.output.index(token) + len(token)
        text, self.output = self.output[:end], self.output[end:]
        return text

    def line(self, typed, keys):
        """The command line after typing `typed`, then `keys`; the line is emptied again after."""
        os.write(self.fd, (typed + keys + SHOW_LINE).encode())
        text = self.read_to(END)
        os.write(self.fd, b"\x05\x15")  # end of line, then cut it all
        return text[text.rindex(START) + 1 : -1].decode()

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp()
        cls.folder = tempfile.mkdtemp()
        for name in FILES:
            path = os.path.join(cls.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        cls.shell = Shell(cls.home, cls.folder)
        set_help = tool_help("help", "set")
        heading = next(line for line in set_help.splitlines() if line.startswith("keys ("))
        cls.keys = [line.split()[0] for line in section(set_help, heading)]

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        shutil.rmtree(cls.home)
        shutil.rmtree(cls.folder)

    def check(self, cases):
        for typed, keys, expected in cases:
            with self.subTest(typed=typed, keys="TAB" if keys == TAB else "all"):
                self.assertEqual(self.shell.line(typed, keys), expected)

    def test_file_names_with_blanks_quotes_and_colons(self):
        self.check([
            ("vortell mesh my", TAB, "vortell mesh my\\ coil.ini "),
            ("vortell mesh my\\ c", TAB, "vortell mesh my\\ coil.ini "),
            ('vortell mesh "my', TAB, 'vortell mesh "my coil.ini" '),
            ("vortell mesh 'my", TAB, "vortell mesh 'my coil.ini' "),
            ("vortell info a:", TAB, "vortell info a:b.ini "),
            ("vortell info w=", TAB, "vortell info w=2.ini "),
            ("vortell mesh -o out.stl w", TAB, "vortell mesh -o out.stl w\\=2.ini "),
            ("vortell info su", TAB, "vortell info sub/"),
            ("vortell info sub/", TAB, "vortell info sub/spring.ini "),
            # Settings files and folders only.
            ("vortell studio ", ALL, "vortell studio a\\:b.ini coil.ini my\\ coil.ini sub w\\=2.ini "),
            ("vortell --plugin x.so set co", TAB, "vortell --plugin x.so set coil.ini "),
            ("vortell set co", TAB, "vortell set coil.ini "),
        ])

    def test_output_and_plugin_values_in_every_form(self):
        self.check([
            # The files of the command's formats, and folders: no settings file.
            ("vortell mesh -o my", TAB, "vortell mesh -o my\\ out.stl "),
            ("vortell mesh --output my", TAB, "vortell mesh --output my\\ out.stl "),
            ("vortell mesh --output=my", TAB, "vortell mesh --output=my\\ out.stl "),
            ('vortell mesh --output="my', TAB, 'vortell mesh --output="my out.stl" '),
            ("vortell mesh -o=my", TAB, "vortell mesh -o=my\\ out.stl "),
            ("vortell preview -o ", ALL, "vortell preview -o sub view.png "),
            ("vortell grid coil.ini -o=", TAB, "vortell grid coil.ini -o=sub/"),
            # Any file for the module.
            ("vortell --plugin=no", TAB, "vortell --plugin=notes.txt "),
            ("vortell info --plugin my\\ o", TAB, "vortell info --plugin my\\ out.stl "),
        ])

    def test_choices_and_comma_lists(self):
        self.check([
            ("vortell mesh --format=", ALL, "vortell mesh --format=3mf glb obj ply stl "),
            ("vortell mesh --format s", TAB, "vortell mesh --format stl "),
            ("vortell mesh --format stl,", ALL, "vortell mesh --format stl,3mf stl,glb stl,obj stl,ply "),
            ("vortell mesh --format=stl,o", TAB, "vortell mesh --format=stl,obj "),
            ("vortell mesh --format=stl,obj,p", TAB, "vortell mesh --format=stl,obj,ply "),
            ("vortell grid --format ", ALL, "vortell grid --format csv json "),
            ("vortell grid --format=csv,", TAB, "vortell grid --format=csv,json "),
            ("vortell preview --view=", ALL, "vortell preview --view=bottom front iso side top "),
            ("vortell preview --view t", TAB, "vortell preview --view top "),
            ("vortell mesh --unit=in", TAB, "vortell mesh --unit=inch "),
            ("vortell mesh --unit ", ALL, "vortell mesh --unit centimeter foot inch meter micron millimeter "),
            ("vortell --plugin x.so me", TAB, "vortell --plugin x.so mesh "),
            ("vortell help pr", TAB, "vortell help preview "),
            ("vortell help preview ", ALL, "vortell help preview "),
        ])

    def test_set_keys_take_a_bare_sign_and_no_blank(self):
        with_sign = " ".join(sorted(key + "=" for key in self.keys))
        self.check([
            ("vortell set coil.ini ShapeC", TAB, "vortell set coil.ini ShapeCrystallized="),
            ("vortell set coil.ini isc", TAB, "vortell set coil.ini isCylinder="),
            ("vortell set coil.ini ", ALL, "vortell set coil.ini " + with_sign + " "),
            ("vortell set coil.ini wi", ALL, "vortell set coil.ini WidthBtm= WidthTop= "),
            ("vortell set coil.ini WidthTop=30 Dem", ALL, "vortell set coil.ini WidthTop=30 DemtBtm= DemtTop= "),
            ("vortell --plugin=x.so set coil.ini Sh", ALL,
             "vortell --plugin=x.so set coil.ini ShapeArranged= ShapeCrystallized= ShapeNum= ShapeRotated= "),
            # A value is the user's to type.
            ("vortell set coil.ini WidthTop=", ALL, "vortell set coil.ini WidthTop="),
            # --unset names a key, without the sign, and its value is not the file.
            # get FILE KEY...: the keys alone, each followed by a blank.
            ("vortell get co", TAB, "vortell get coil.ini "),
            ("vortell get coil.ini wi", ALL, "vortell get coil.ini WidthBtm WidthTop "),
            ("vortell get coil.ini WidthTop isc", TAB, "vortell get coil.ini WidthTop isCylinder "),
            ("vortell set --unset Z", ALL, "vortell set --unset ZPosBtm ZPosTop "),
            ("vortell set --unset=Z", ALL, "vortell set --unset=ZPosBtm ZPosTop "),
            ("vortell set --unset WidthTop co", TAB, "vortell set --unset WidthTop coil.ini "),
            ("vortell set --unset WidthTop coil.ini Wid", ALL,
             "vortell set --unset WidthTop coil.ini WidthBtm= WidthTop= "),
        ])

    def test_every_option_of_every_command(self):
        general = tool_help("--help")
        common = help_options(section(general, "common options:"))
        commands = [line.split()[0] for line in section(general, "commands:")] + ["help"]
        with self.subTest(command=None):
            self.assertEqual(self.shell.line("vortell ", ALL), "vortell " + " ".join(sorted(commands)) + " ")
            self.assertEqual(self.shell.line("vortell -", ALL), "vortell " + " ".join(sorted(common)) + " ")
        # After a command, the tool's options but -V/--version, which belongs before it.
        del common["--version"], common["-V"]
        formats = {"mesh": "3mf glb obj ply stl", "grid": "csv json"}
        choices = {
            "--view": "bottom front iso side top",
            "--unit": "centimeter foot inch meter micron millimeter",
            "--unset": " ".join(sorted(self.keys)),
        }
        for command in commands:
            text = "" if command == "help" else tool_help("help", command)
            # A command without options of its own (get) has no such section.
            own = help_options(section(text, "options:")) if "\noptions:\n" in text else {}
            options = {**own, **common}
            with self.subTest(command=command):
                self.assertEqual(self.shell.line(f"vortell {command} -", ALL),
                                 f"vortell {command} " + " ".join(sorted(options)) + " ")
            for option, valued in options.items():
                if option in ("-o", "--output", "--plugin"):
                    continue  # files: above
                with self.subTest(command=command, option=option):
                    if valued:
                        # Its choices, or for a number nothing, and never the settings files.
                        offered = formats[command] if option == "--format" else choices.get(option, "")
                        typed = f"vortell {command} {option} "
                        self.assertEqual(self.shell.line(typed, ALL), typed + (offered + " " if offered else ""))
                    elif command != "help":
                        # A flag takes no word: the settings file after it completes.
                        self.assertEqual(self.shell.line(f"vortell {command} {option} co", TAB),
                                         f"vortell {command} {option} coil.ini ")

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
