#!/usr/bin/env python3
# Makes the engine's test archives with tools other than the engine: Info-ZIP
# zip, Python's zipfile and libzip. The archives are committed; run this
# again only to change them (needs zip, python3, a C compiler and libzip-dev).
#
#   python3 tests/unzip_fixtures/make_fixtures.py
#
# Contents are deterministic, so the tests can rebuild them with
# FixtureContent() and compare byte for byte.
import io, os, random, shutil, subprocess, tempfile, zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = b"Tovrin test \xe9\xfc 42"  # bytes above 127 on purpose

def content(name, size):
    # Same recipe as FixtureContent() in tests/test_unzip_tools.cpp.
    out = bytearray()
    state = sum(name.encode()) & 0xFFFFFFFF
    text = name.endswith(".txt")
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        if text:
            out += b"line %d of %s\n" % (state % 1000, name.encode())
        else:
            out.append((state >> 16) & 0xFF)
    return bytes(out[:size])

FILES = [("readme.txt", 5000), ("docs/guide.txt", 70000), ("docs/deep/data.bin", 40000),
         ("empty.txt", 0), ("tools/exact.bin", 28672), ("window.txt", 32768)]

def write_tree(root):
    for name, size in FILES:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(os.path.basename(name), size))
        os.utime(path, (1700000000, 1700000000))
    for folder in ("docs/deep", "docs", "tools"):
        os.utime(os.path.join(root, folder), (1700000000, 1700000000))

def run(cmd, cwd):
    subprocess.run([c if isinstance(c, bytes) else c.encode() for c in cmd], cwd=cwd, check=True)

def main():
    tmp = tempfile.mkdtemp()
    try:
        tree = os.path.join(tmp, "tree")
        os.makedirs(tree)
        write_tree(tree)
        names = [n for n, _ in FILES]
        # Info-ZIP: folders, deflated and stored entries, an archive comment.
        run(["zip", "-q", "-X", "-r", os.path.join(HERE, "infozip.zip"), "."], tree)
        p = subprocess.run(["zip", "-q", "-z", os.path.join(HERE, "infozip.zip")], cwd=tree,
                           input=b"An archive comment\n", check=True)
        # Info-ZIP writing to a pipe: data descriptors with signatures.
        piped = subprocess.run(["zip", "-q", "-X", "-", *names], cwd=tree, stdout=subprocess.PIPE,
                               check=True).stdout
        with open(os.path.join(HERE, "infozip_stream.zip"), "wb") as f:
            f.write(piped)
        # Info-ZIP with the traditional encryption.
        run(["zip", "-q", "-X", "-P", PASSWORD, os.path.join(HERE, "infozip_crypt.zip"),
             *names], tree)
        # Python's zipfile: stored and deflated, a folder entry, and the
        # same written to a stream that cannot seek (descriptors).
        for target, seekable in (("python.zip", True), ("python_stream.zip", False)):
            buf = io.BytesIO()
            class Unseekable(io.RawIOBase):
                def writable(self): return True
                def write(self, b): buf.write(b); return len(b)
            sink = buf if seekable else Unseekable()
            with zipfile.ZipFile(sink, "w") as z:
                z.writestr(zipfile.ZipInfo("docs/", (2024, 5, 6, 7, 8, 10)), b"")
                for i, (name, size) in enumerate(FILES):
                    info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
                    info.compress_type = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
                    z.writestr(info, content(os.path.basename(name), size))
                z.comment = b"python"
            with open(os.path.join(HERE, target), "wb") as f:
                f.write(buf.getvalue())
        # libzip: deflated and stored entries, and traditional encryption.
        src = os.path.join(tmp, "mk.c")
        with open(src, "w") as f:
            f.write(r'''
#include <zip.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    int err = 0;
    zip_t* z = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return 1;
    for (int i = 3; i < argc; ++i) {
        zip_source_t* s = zip_source_file(z, argv[i], 0, -1);
        zip_int64_t at = zip_file_add(z, argv[i], s, ZIP_FL_ENC_CP437);
        if (at < 0) return 2;
        zip_set_file_compression(z, at, (i % 2) ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (argv[2][0]) zip_file_set_encryption(z, at, ZIP_EM_TRAD_PKWARE, argv[2]);
    }
    return zip_close(z) == 0 ? 0 : 3;
}
''')
        exe = os.path.join(tmp, "mk")
        run(["cc", "-o", exe, src, "-lzip"], tmp)
        run([exe, os.path.join(HERE, "libzip.zip"), "", *names], tree)
        run([exe, os.path.join(HERE, "libzip_crypt.zip"), PASSWORD, *names], tree)
        # A self-extractor's shape: bytes in front, junk behind.
        with open(os.path.join(HERE, "infozip.zip"), "rb") as f:
            body = f.read()
        with open(os.path.join(HERE, "prefixed.zip"), "wb") as f:
            f.write(b"MZ" + bytes(random.Random(7).randrange(256) for _ in range(3000)) + body + b"trailing junk" * 50)
    finally:
        shutil.rmtree(tmp)

main()
