#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a floor above its own,
when a file of the machine includes a header of a room above its own, or
when README.md numbers a floor or a room otherwise than the list does.

The list is src/floors.txt: the floors from the bottom, one level a line
(names on one line stand side by side), and under machine, indented, its
rooms in the same way.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/(?:([a-z_]+)/)?')
# The README's layout: "    src/call/       4  ..." and, for a room, "  2 lines/  ...".
README_FLOOR = re.compile(r"^    src/([a-z_]+)/\s+(\d+)\s")
README_ROOM = re.compile(r"^\s{20,}(\d+) ([a-z_]+)/\s")


def read_list(path):
    """The floors and the machine's rooms, each {name: level} (1 at the bottom)."""
    floors, rooms = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            names = line.split()
            if line[0].isspace():
                level = 1 + max(rooms.values(), default=0)
                rooms.update((name, level) for name in names)
            else:
                level = 1 + max(floors.values(), default=0)
                floors.update((name, level) for name in names)
    return floors, rooms


def readme_faults(path, floors, rooms):
    """What README.md numbers otherwise than the list, or leaves out."""
    faults = []
    seen_floors, seen_rooms = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = README_FLOOR.match(line)
            if m:
                seen_floors[m.group(1)] = (int(m.group(2)), number)
            m = README_ROOM.match(line)
            if m:
                seen_rooms[m.group(2)] = (int(m.group(1)), number)
    for kind, listed, seen in (("floor", floors, seen_floors), ("room", rooms, seen_rooms)):
        for name, level in listed.items():
            if name not in seen:
                faults.append(f"README.md: no {kind} {name}/ in the layout")
            elif seen[name][0] != level:
                faults.append(f"README.md:{seen[name][1]}: {kind} {name}/ is {seen[name][0]} there, {level} in src/floors.txt")
    return faults


def above(levels, target, own):
    """True when target stands above own, or beside it (a level shared by two)."""
    return levels[target] > levels[own] or (levels[target] == levels[own] and target != own)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else "."
    root = os.path.join(top, "src")
    floors, rooms = read_list(os.path.join(root, "floors.txt"))
    faults = []
    readme = os.path.join(top, "README.md")
    if os.path.exists(readme):
        faults += readme_faults(readme, floors, rooms)
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            continue
        parts = rel.split(os.sep)
        floor = parts[0]
        if floor not in floors:
            faults.append(f"src/{rel}: a folder that is no floor")
            continue
        room = parts[1] if floor == "machine" and len(parts) > 1 else None
        if room is not None and room not in rooms:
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
                    if target not in floors:
                        faults.append(f"{where}: includes {target}/, which is no floor")
                    elif above(floors, target, floor):
                        faults.append(f"{where}: {floor} includes {target}/, a floor above it")
                    elif room is not None and target == "machine":
                        if target_room not in rooms:
                            faults.append(f"{where}: includes machine/{target_room}/, which is no room")
                        elif above(rooms, target_room, room):
                            faults.append(f"{where}: machine/{room} includes machine/{target_room}/, a room above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the floors and rooms")
        return 1
    print("every include points down a floor, and inside the machine down a room; README.md numbers them as the list does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
