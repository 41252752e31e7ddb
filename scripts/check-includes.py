#!/usr/bin/env python3
"""Checks that every source of a build includes what it uses.

A build with precompiled headers hands each source the common headers before its own first line,
so a source that forgot an include still compiles there and fails in a build without them. This
reads the build's compile_commands.json, takes the precompiled header out of each command and has
the compiler check the source alone (-fsyntax-only: no object file is written).

    check-includes.py BUILD_DIR [JOBS]

Prints the diagnostics of each source that fails and exits 1 when any does.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def without_pch(arguments):
    """The compile command's words without its precompiled header and output, checking syntax only."""
    out = []
    i = 0
    while i < len(arguments):
        a = arguments[i]
        # "-Xclang -include-pch -Xclang F" and "-Xclang -include -Xclang F" (the header it was made of)
        if a == "-Xclang" and i + 3 < len(arguments) and arguments[i + 1] in ("-include-pch", "-include") \
                and arguments[i + 2] == "-Xclang":
            i += 4
            continue
        if a in ("-include-pch",):
            i += 2
            continue
        if a == "-include" and i + 1 < len(arguments) and "cmake_pch" in arguments[i + 1]:
            i += 2
            continue
        if a == "-o":
            i += 2
            continue
        if a in ("-c", "-Winvalid-pch"):
            i += 1
            continue
        out.append(a)
        i += 1
    return out + ["-fsyntax-only"]


def takes_pch(arguments):
    """Whether the compile command hands the source a precompiled header."""
    return any(a == "-include-pch" or (a == "-include" and i + 1 < len(arguments) and "cmake_pch" in arguments[i + 1])
               for i, a in enumerate(arguments))


def arguments_of(entry):
    return entry.get("arguments") or shlex.split(entry["command"])


def check(entry):
    arguments = arguments_of(entry)
    result = subprocess.run(without_pch(arguments), cwd=entry["directory"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    return entry["file"], result.returncode, result.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    # The precompiled headers' own donors hold nothing of the tree. The moc sources only gather a
    # target's class headers, and each header is checked first-hand as the first include of its
    # own source.
    entries = [e for e in entries if "/pch/vqx_pch_" not in e["file"] and "mocs_compilation" not in e["file"]]
    # A source built into two targets (a plug-in's core library and its module) includes the same
    # headers in both: it is checked once.
    seen = set()
    entries = [e for e in entries if not (e["file"] in seen or seen.add(e["file"]))]
    # A source whose compile takes no precompiled header is checked by the build itself.
    entries = [e for e in entries if takes_pch(arguments_of(e))]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, said in pool.map(check, entries):
            if code != 0:
                failed.append(path)
                print(said, end="")
    print(f"{len(entries) - len(failed)} sources include what they use, {len(failed)} do not")
    for path in failed:
        print("  " + path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
