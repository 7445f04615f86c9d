#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a floor above its own.

The floors, from the bottom: machine, serial, basics, call, terminal,
console, the floors above console (transfer and exec side by side), sysop,
door, editor.
"""
import os
import re
import sys

FLOORS = {
    "machine": 1,
    "serial": 2,
    "basics": 3,
    "call": 4,
    "terminal": 5,
    "console": 6,
    "transfer": 7,
    "exec": 7,
    "sysop": 8,
    "door": 9,
    "editor": 10,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main():
    root = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "src")
    faults = []
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            continue
        floor = rel.split(os.sep)[0]
        if floor not in FLOORS:
            faults.append(f"src/{rel}: a folder that is no floor")
            continue
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target not in FLOORS:
                        faults.append(f"src/{rel}/{name}:{number}: includes {target}/, which is no floor")
                    elif FLOORS[target] > FLOORS[floor] or (FLOORS[target] == FLOORS[floor] and target != floor):
                        faults.append(f"src/{rel}/{name}:{number}: {floor} includes {target}/, a floor above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the floors")
        return 1
    print("every include points down a floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
