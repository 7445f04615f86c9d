#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a floor above its own,
or a file of the machine includes a header of a room above its own.

The floors, from the bottom: machine, serial, basics, call, terminal,
console, the floors above console (transfer and exec side by side), sysop,
door, editor. The machine's rooms, from the bottom: core; lines, keyboard
and memory side by side; video and com side by side; dos.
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
ROOMS = {
    "core": 1,
    "lines": 2,
    "keyboard": 2,
    "memory": 2,
    "video": 3,
    "com": 3,
    "dos": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/(?:([a-z_]+)/)?')


def above(levels, target, own):
    """True when target stands above own, or beside it (a level shared by two)."""
    return levels[target] > levels[own] or (levels[target] == levels[own] and target != own)


def main():
    root = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "src")
    faults = []
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            continue
        parts = rel.split(os.sep)
        floor = parts[0]
        if floor not in FLOORS:
            faults.append(f"src/{rel}: a folder that is no floor")
            continue
        room = parts[1] if floor == "machine" and len(parts) > 1 else None
        if room is not None and room not in ROOMS:
            faults.append(f"src/{rel}: a folder that is no room of the machine")
            continue
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target, target_room = m.group(1), m.group(2)
                    where = f"src/{rel}/{name}:{number}"
                    if target not in FLOORS:
                        faults.append(f"{where}: includes {target}/, which is no floor")
                    elif above(FLOORS, target, floor):
                        faults.append(f"{where}: {floor} includes {target}/, a floor above it")
                    elif room is not None and target == "machine":
                        if target_room not in ROOMS:
                            faults.append(f"{where}: includes machine/{target_room}/, which is no room")
                        elif above(ROOMS, target_room, room):
                            faults.append(f"{where}: machine/{room} includes machine/{target_room}/, a room above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the floors and rooms")
        return 1
    print("every include points down a floor, and inside the machine down a room")
    return 0


if __name__ == "__main__":
    sys.exit(main())
