#!/usr/bin/env python3
"""Writes the program icon: one 32x32 image in the 16 standard colours.

A cardboard box, closed with a zipper across its lid and down its front,
drawn below one character per pixel. Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

# The system's 16-colour palette, in its usual order, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# Pixel letters and their palette entries; "." is transparent.
INK = {"K": 0, "O": 3, "N": 4, "S": 7, "G": 8, "Y": 11, "W": 15}

ART = [
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    ".........KKKKKKKKKKKKKKKKKKKKK..",
    "........KWYYYYYYYNSGNYYYYYYYKK..",
    ".......KWYYYYYYYNGSNYYYYYYYKOK..",
    "......KWYYYYYYYNSGNYYYYYYYKOOK..",
    ".....KWYYYYYYYNGSNYYYYYYYKOOOK..",
    "....KWYYYYYYYNSGNYYYYYYYKOOOOK..",
    "...KWYYYYYYYNGSNYYYYYYYKOOOOOK..",
    "..KKKKKKKKKKGSKKKKKKKKKOOOOOOK..",
    "..KYYYYYYYKKKKKKYYYYYYKOOOOOOK..",
    "..KYYYYYYYKWSSSKYYYYYYKOOOOOOK..",
    "..KYYYYYYYKKKKKKYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKWSKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKSSKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKSSKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKKKKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKSSKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKSSKYYYYYYYKOOOOOOK..",
    "..KYYYYYYYYKKKKYYYYYYYKOOOOOK...",
    "..KYYYYYYYYNGSNYYYYYYYKOOOOK....",
    "..KYYYYYYYYNSGNYYYYYYYKOOOK.....",
    "..KYYYYYYYYNGSNYYYYYYYKOOK......",
    "..KYYYYYYYYNSGNYYYYYYYKOK.......",
    "..KOOOOOOOOOOOOOOOOOOOKK........",
    "..KKKKKKKKKKKKKKKKKKKKK.........",
    "................................",
    "................................",
]

SIZE = 32


def icon_bytes():
    assert len(ART) == SIZE and all(len(row) == SIZE for row in ART)
    # Both bitmaps run bottom-up; colour rows are 16 bytes (two pixels a
    # byte, high nibble first), mask rows 4 bytes (set bit = transparent).
    colour = bytearray()
    mask = bytearray()
    for row in reversed(ART):
        for x in range(0, SIZE, 2):
            left, right = (INK.get(row[x + i], 0) for i in (0, 1))
            colour.append(left << 4 | right)
        bits = 0
        for ch in row:
            bits = bits << 1 | (ch == ".")
        mask += bits.to_bytes(4, "big")
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    # The height counts the colour and mask bitmaps together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(colour) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
