#!/usr/bin/env python3
"""Finds two GLSL fragment texts, one drawing red and one green, whose 32-bit FNV-1 hashes are
equal, by a birthday search over a numbered comment line. The stage cache must tell such texts
apart by their contents. Prints the two comment numbers.

Usage: fnv1_collision.py
"""

PREFIX = "#version 140\nout vec4 fragColour;\n// "
SUFFIXES = {
    "red": "\nvoid main() { fragColour = vec4(1.0, 0.0, 0.0, 1.0); }\n",
    "green": "\nvoid main() { fragColour = vec4(0.0, 1.0, 0.0, 1.0); }\n",
}


def fnv1(data: bytes) -> int:
    h = 0x811C9DC5
    for b in data:
        h = (h * 16777619) & 0xFFFFFFFF
        h ^= b
    return h


def text(colour: str, number: int) -> bytes:
    return (PREFIX + str(number) + SUFFIXES[colour]).encode()


def main() -> None:
    seen = {}
    number = 0
    while True:
        red = fnv1(text("red", number))
        if red in seen and seen[red][0] == "green":
            print(f"green {seen[red][1]} red {number} hash {red:#010x}")
            return
        seen.setdefault(red, ("red", number))
        green = fnv1(text("green", number))
        if green in seen and seen[green][0] == "red":
            print(f"red {seen[green][1]} green {number} hash {green:#010x}")
            return
        seen.setdefault(green, ("green", number))
        number += 1


if __name__ == "__main__":
    main()
