#!/usr/bin/env python3
"""The floors check on small trees: it passes includes that point down and
fails each kind of include that runs up, or across, a floor or a room."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "floors_check.py")
LIST_PATH = os.path.join(HERE, "..", "src", "floors.txt")
with open(LIST_PATH, encoding="utf-8") as f:
    LIST = f.read()
sys.dont_write_bytecode = True   # nothing written into the checkout
sys.path.insert(0, HERE)
from floors_check import read_list  # noqa: E402

# A README layout that numbers every floor and room of the list as it does.
FLOORS, ROOMS = read_list(LIST_PATH)
README = "".join(f"    src/{name}/{' ' * (12 - len(name))}{level:2}  what it holds\n" for name, level in FLOORS.items())
README += "".join(f"{' ' * 23}{level} {name}/  what it holds\n" for name, level in ROOMS.items())


def check(files, readme=None):
    """Runs the check on a tree of {path under src/: text} with the project's
    list of floors (and a README.md when given); (exit code, output)."""
    with tempfile.TemporaryDirectory(prefix="floors check ") as root:
        files = dict(files, **{"floors.txt": LIST})
        if readme is not None:
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class FloorsCheck(unittest.TestCase):
    def test_includes_that_point_down_pass(self):
        code, out = check({
            "machine/core/cpu.cpp": '#include "machine/core/cpu.h"\n',
            "machine/dos/files.cpp": '#include "machine/video/crt.h"\n#include "machine/memory/ems.h"\n',
            "machine/video/crt.cpp": '#include "machine/keyboard/keyboard.h"\n#include "machine/lines/line.h"\n',
            "call/waits.cpp": '#include "basics/time_slice.h"\n#include "machine/dos/dos.h"\n',
            "exec/swap.cpp": '#include "console/keys.h"\n',
        }, README)
        self.assertEqual(code, 0, out)

    def test_each_include_against_the_order_fails(self):
        cases = [
            ("machine/core/bios.cpp", '#include "machine/dos/dos_int21.h"\n', "a room above it"),
            ("machine/memory/ems.cpp", '#include "machine/video/crt.h"\n', "a room above it"),
            ("machine/lines/line.cpp", '#include "machine/keyboard/keyboard.h"\n', "a room above it"),
            ("machine/core/x.cpp", '#include "machine/nowhere/x.h"\n', "which is no room"),
            ("machine/gadgets/x.cpp", "", "no room of the machine"),
            ("machine/dos/x.cpp", '#include "serial/port.h"\n', "a floor above it"),
            ("serial/port.cpp", '#include "basics/text_format.h"\n', "a floor above it"),
            ("transfer/send.cpp", '#include "exec/execute.h"\n', "a floor above it"),
            ("call/x.cpp", '#include "nowhere/x.h"\n', "which is no floor"),
            ("tools/x.cpp", "", "a folder that is no floor"),
        ]
        for path, text, said in cases:
            with self.subTest(path=path, text=text):
                code, out = check({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(said, out)


    def test_a_readme_that_numbers_otherwise_fails(self):
        cases = [
            (README.replace(f"src/exec/{' ' * 8}{FLOORS['exec']:2}", f"src/exec/{' ' * 8}{FLOORS['exec'] - 1:2}"),
             f"floor exec/ is {FLOORS['exec'] - 1} there, {FLOORS['exec']} in src/floors.txt"),
            (README.replace(f"{ROOMS['com']} com/", f"{ROOMS['com'] + 1} com/"),
             f"room com/ is {ROOMS['com'] + 1} there, {ROOMS['com']} in src/floors.txt"),
            ("".join(l + "\n" for l in README.splitlines() if "src/basics/" not in l), "no floor basics/ in the layout"),
            ("".join(l + "\n" for l in README.splitlines() if " memory/ " not in l), "no room memory/ in the layout"),
        ]
        for readme, said in cases:
            with self.subTest(said=said):
                code, out = check({}, readme)
                self.assertEqual(code, 1, out)
                self.assertIn(said, out)


if __name__ == "__main__":
    unittest.main()
