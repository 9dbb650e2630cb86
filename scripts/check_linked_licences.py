#!/usr/bin/env python3
"""Fails when a program links a library whose Debian package has no line in the licence list.

Usage: check_linked_licences.py <program> <licences/host-packages.txt>

The About panel's licence list is made from that file; a library linked without an entry would be
shipped without its licence being shown.
"""
import os
import subprocess
import sys


def listed_packages(path):
    with open(path, encoding="utf-8") as f:
        return {line.split()[0] for line in f if line.strip() and not line.startswith("#")}


def needed_libraries(program):
    out = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


def resolved(soname):
    # The 64-bit entry: a 32-bit copy of the same name belongs to another package.
    out = subprocess.run(["ldconfig", "-p"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, _, rest = line.strip().partition(" (")
        if name == soname and "x86-64" in rest.split(")")[0]:
            return line.rsplit("=> ", 1)[1]
    return None


def package_of(path):
    for candidate in (os.path.realpath(path), path):
        r = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.split(":", 1)[0].strip()
    return None


def main():
    program, listing = sys.argv[1], sys.argv[2]
    listed = listed_packages(listing)
    missing = []
    for soname in needed_libraries(program):
        path = resolved(soname)
        package = package_of(path) if path else None
        if package is None:
            missing.append(f"{soname} (no Debian package found)")
        elif package not in listed:
            missing.append(f"{soname} (package {package})")
    if missing:
        print(f"{program} links libraries without a licence entry in {listing}:", file=sys.stderr)
        for m in missing:
            print(f"  {m}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
