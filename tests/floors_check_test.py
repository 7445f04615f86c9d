#!/usr/bin/env python3
"""The floors check on small trees: it passes includes that point down and
fails each kind of include that runs up, or across, a floor or a room."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floors_check.py")


def check(files):
    """Runs the check on a tree of {path under src/: text}; (exit code, output)."""
    with tempfile.TemporaryDirectory(prefix="floors check ") as root:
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
        })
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


if __name__ == "__main__":
    unittest.main()
