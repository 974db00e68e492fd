#!/usr/bin/env python3
"""Compares the dynamic symbols libaaa_conf.so defines with what its headers
declare: every AAA_EXPORT function and data word of aaa_conf.h and of the
platform headers (the stand-ins' own APIs), and nothing else.

usage: check_exports.py NM LIBRARY HEADER_DIR
"""
import pathlib
import re
import subprocess
import sys

# Left by the linker or the sanitizer runtime, never by our code.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
SANITIZER_PREFIXES = ("__odr_asan", "__asan_", "__ubsan_", "__sancov_")

DECLARATION = re.compile(r"AAA_EXPORT\s+(?:extern\s+)?[^;(]*?\b(\w+)\s*[\[(;]")


def declared(header_dir):
    names = set()
    headers = [header_dir / "aaa_conf.h", *sorted((header_dir / "platform").glob("*.h"))]
    for header in headers:
        text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", header.read_text(), flags=re.S)
        # Preprocessor lines (the export macro's own #ifndef and #define)
        # declare nothing.
        text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
        names.update(DECLARATION.findall(text))
    return names


def exported(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if not fields:
            continue
        name = fields[-1].split("@")[0]
        if name in LINKER_SYMBOLS or name.startswith(SANITIZER_PREFIXES):
            continue
        names.add(name)
    return names


def main():
    nm, library, header_dir = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    want = declared(header_dir)
    have = exported(nm, library)
    missing, extra = sorted(want - have), sorted(have - want)
    for name in missing:
        print(f"declared but not exported: {name}")
    for name in extra:
        print(f"exported but not declared: {name}")
    if not want:
        print("no declarations found")
        return 1
    print(f"{len(want)} declared, {len(have)} exported")
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
