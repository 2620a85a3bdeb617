#!/usr/bin/env python3
"""Test material for the Wine suite: big products and companion files, and
payload archives damaged in one known way each. Archives are only read here
record by record to find where to cut or change a byte; they are written by
tvpack.

  fixtures.py bigcompanions SOURCE_DIR DEST_DIR SIZE
  fixtures.py bigfile PATH SIZE
  fixtures.py truncate ARCHIVE       cut inside the data of TOVRIN32.EX_
  fixtures.py badheader ARCHIVE      replace what follows the last entry by zeros
  fixtures.py badmethod ARCHIVE      give the first entry compression method 6;
                                     prints its name
  fixtures.py badcrc ARCHIVE         change the low byte of the CRC that
                                     TOVRIN32.EX_'s local header and data
                                     descriptor carry (its data decodes whole,
                                     its CRC fails; the high byte is the
                                     password's check byte); prints the CRC
                                     they then carry
  fixtures.py streamedstored ARCHIVE make the second entry a stored one whose
                                     sizes are left to a descriptor (0 in its
                                     local header); prints its name
  fixtures.py flipsignature ARCHIVE  flip one bit of the second entry's
                                     signature; prints the number of entries
                                     and the first one's name
  fixtures.py junkmiddle ARCHIVE     put 10 MiB of junk in front of the last
                                     entry; prints its size and the entry before
  fixtures.py streamall ARCHIVE      zero the sizes and CRC in every local
                                     header: every entry becomes streamed
  fixtures.py junkprefix ARCHIVE MIB put MIB MiB of "P" bytes in front of the
                                     first record (a stub the reader must scan)
  fixtures.py recheck SETUP PASSWORD_FILE OUT
                                     a copy of SETUP whose payload password
                                     check value is that of another password,
                                     so that tvpack packs under it
"""
import hashlib
import re
import os
import random
import struct
import sys

COMPANIONS = ["README.TXT", "TOVRIN.TXT", "LICENSE.TXT", "VENDOR.TXT",
              "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"]


def local_entries(data):
    """(header offset, name, data offset, data length, crc) of each local entry."""
    entries = []
    at = 0
    while data[at:at + 4] == b"PK\x03\x04":
        (flags, method, _time, _date, crc, csize, _usize, nlen,
         xlen) = struct.unpack_from("<HHHHIIIHH", data, at + 6)
        name = data[at + 30:at + 30 + nlen].decode("cp437")
        start = at + 30 + nlen + xlen
        entries.append((at, name, start, csize, crc))
        at = start + csize
        if flags & 8:
            at += 16 if data[at:at + 4] == b"PK\x07\x08" else 12
    if not entries:
        sys.exit("fixtures: no local entries in the archive")
    return entries, at


def entry_named(entries, name):
    for entry in entries:
        if entry[1] == name:
            return entry
    sys.exit("fixtures: the archive has no entry " + name)


def big_text(seed_text, name, size):
    lines = [seed_text]
    total = len(seed_text)
    n = 0
    while total < size:
        n += 1
        line = "%s, line %d: filler that makes the copy take a while.\r\n" % (name, n)
        lines.append(line)
        total += len(line)
    return "".join(lines)[:size].encode("ascii")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    command = argv[1]
    if command == "bigcompanions":
        source, dest, size = argv[2], argv[3], int(argv[4])
        os.makedirs(dest, exist_ok=True)
        for name in COMPANIONS:
            with open(os.path.join(source, name), encoding="ascii") as f:
                seed = f.read()
            with open(os.path.join(dest, name), "wb") as f:
                f.write(big_text(seed, name, size))
        return
    if command == "recheck":
        setup, password_file, out = argv[2], argv[3], argv[4]
        with open(password_file, "rb") as f:
            password = f.readline().rstrip(b"\r\n")
        with open(setup, "rb") as f:
            data = f.read()
        found = list(re.finditer(rb"TVPC1 ([0-9a-f]{32}) [0-9a-f]{64}", data))
        if len(found) != 1:
            sys.exit("fixtures: %d check values in %s" % (len(found), setup))
        salt = found[0].group(1)
        check = b"TVPC1 " + salt + b" " + hashlib.sha256(salt + password).hexdigest().encode()
        with open(out, "wb") as f:
            f.write(data[:found[0].start()] + check + data[found[0].end():])
        return
    if command == "bigfile":
        # Half incompressible, half text, in 64 KiB pieces: neither the
        # best case nor the worst for the decoder.
        path, size = argv[2], int(argv[3])
        rng = random.Random(8)
        with open(path, "wb") as f:
            written = 0
            piece = 0
            while written < size:
                n = min(65536, size - written)
                if piece % 2 == 0:
                    block = rng.randbytes(n)
                else:
                    block = big_text("", "TOVRIN.DAT piece %d" % piece, n)
                f.write(block)
                written += n
                piece += 1
        return

    path = argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    entries, end_of_entries = local_entries(data)
    if len(entries) < 3 and command in ("streamedstored", "flipsignature", "junkmiddle"):
        sys.exit("fixtures: the archive needs three entries")
    if command == "truncate":
        _, _, start, length, _ = entry_named(entries, "TOVRIN32.EX_")
        data = data[:start + length // 2]
    elif command == "badheader":
        data = data[:end_of_entries] + bytes(64)
    elif command == "badmethod":
        struct.pack_into("<H", data, entries[0][0] + 8, 6)
        print(entries[0][1])
    elif command == "badcrc":
        at, _, start, length, crc = entry_named(entries, "TOVRIN32.EX_")
        crc ^= 0x5A
        struct.pack_into("<I", data, at + 14, crc)
        # With bit 3 the descriptor's CRC is the entry's: changed alike.
        if struct.unpack_from("<H", data, at + 6)[0] & 8:
            behind = start + length
            if data[behind:behind + 4] == b"PK\x07\x08":
                behind += 4
            struct.pack_into("<I", data, behind, crc)
        print("%08x" % crc)
    elif command == "streamedstored":
        at, name = entries[1][0], entries[1][1]
        flags = struct.unpack_from("<H", data, at + 6)[0]
        struct.pack_into("<HH", data, at + 6, flags | 8, 0)
        struct.pack_into("<III", data, at + 14, 0, 0, 0)
        print(name)
    elif command == "flipsignature":
        data[entries[1][0]] ^= 0x04
        print("%d %s" % (len(entries), entries[0][1]))
    elif command == "junkmiddle":
        size = 10 * 1024 * 1024
        rng = random.Random(10)
        junk = bytearray(rng.randbytes(size)).replace(b"PK", b"Pk")
        data = data[:entries[2][0]] + junk + data[entries[2][0]:]
        print("%d %s" % (len(junk), entries[1][1]))
    elif command == "streamall":
        # libzip has written every entry with bit 3 and a signed descriptor
        # behind its data: without the sizes in front, each is streamed.
        for at, _name, _start, _length, _crc in entries:
            flags = struct.unpack_from("<H", data, at + 6)[0]
            struct.pack_into("<H", data, at + 6, flags | 8)
            struct.pack_into("<III", data, at + 14, 0, 0, 0)
    elif command == "twice":
        # Two entries renamed in their local and central headers (the names
        # are not encrypted): the payload then writes the name of a
        # companion file and that of the stub library a second time.
        for old, new in ((b"tovrin.hlp", b"README.TXT"), (b"tvshlex1.dll", b"TVSHLSTB.DLL")):
            if data.count(old) != 2:
                sys.exit("fixtures: %s is not named exactly twice" % old.decode())
            data = bytearray(data.replace(old, new))
    elif command == "junkprefix":
        data = bytearray(b"P" * (int(argv[3]) * 1024 * 1024)) + data
    else:
        sys.exit(__doc__)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
