#!/usr/bin/env python3
"""Checks the shipped library's dynamic interface.

usage: check_exports.py <libtoviad-jni.so> <include dir> [<required names file>]

Fails when a name declared AD_API in the headers (or JNI_OnLoad/JNI_OnUnload)
is not exported, when a name of the required list (kept apart from the
headers, so that a declaration dropped from a header is still caught) is not
exported as a function, when a C++ runtime symbol is exported, when a shared
C++ runtime is NEEDED, or when a LOAD segment is aligned below 16 KiB.
"""
import pathlib
import re
import subprocess
import sys

CXX_RUNTIME = re.compile(r"^(_Z|__cxa|__gxx|__cxx|_Unwind|__gcc_personality|__dynamic_cast)")
SHARED_CXX = re.compile(r"lib(stdc\+\+|c\+\+|c\+\+_shared|c\+\+abi|gcc_s)\.so")
DECL = re.compile(r"\bAD_API\b([^;{}]*?)\b([A-Za-z_]\w*)\s*\(", re.S)


def declared_names(include_dir):
    names = set()
    for header in sorted(pathlib.Path(include_dir).glob("*.h")):
        text = header.read_text()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        text = "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))
        for m in DECL.finditer(text):
            names.add(m.group(2))
    return names


def required_names(path):
    names = []
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(line)
    return names


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    lib, include_dir = sys.argv[1], sys.argv[2]
    problems = []

    exported = set()
    functions = set()
    for line in run("nm", "-D", "--defined-only", lib).splitlines():
        parts = line.split()
        if len(parts) >= 3:
            name = parts[2].split("@")[0]
            exported.add(name)
            if parts[1] in ("T", "i"):
                functions.add(name)

    wanted = declared_names(include_dir) | {"JNI_OnLoad", "JNI_OnUnload"}
    if len(wanted) < 3:
        problems.append("no AD_API declarations found under %s" % include_dir)
    missing = sorted(wanted - exported)
    if missing:
        problems.append("%d declared names are not exported:\n    %s"
                        % (len(missing), "\n    ".join(missing)))

    if len(sys.argv) > 3:
        required = required_names(sys.argv[3])
        if not required:
            problems.append("the required list %s names nothing" % sys.argv[3])
        absent = [n for n in required if n not in functions]
        if absent:
            problems.append("%d required names are not exported as functions:\n    %s"
                            % (len(absent), "\n    ".join(absent)))
        wanted |= set(required)

    runtime = sorted(n for n in exported if CXX_RUNTIME.match(n))
    if runtime:
        problems.append("C++ runtime symbols exported:\n    " + "\n    ".join(runtime))

    extra = sorted(exported - wanted - set(runtime))
    if extra:
        print("note: exported but not declared in include/: " + " ".join(extra))

    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", run("readelf", "-dW", lib))
    shared = [n for n in needed if SHARED_CXX.search(n)]
    if shared:
        problems.append("shared C++ runtime needed: " + " ".join(shared))

    aligns = [int(line.split()[-1], 16)
              for line in run("readelf", "-lW", lib).splitlines()
              if line.strip().startswith("LOAD")]
    if not aligns:
        problems.append("no LOAD segments found")
    small = [hex(a) for a in aligns if a < 0x4000]
    if small:
        problems.append("LOAD segments aligned below 0x4000: " + " ".join(small))

    print("%d declared names, %d exported, NEEDED: %s, LOAD alignments: %s"
          % (len(wanted), len(exported), " ".join(needed), " ".join(hex(a) for a in aligns)))
    if problems:
        for p in problems:
            print("FAIL: " + p)
        return 1
    print("exports ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
