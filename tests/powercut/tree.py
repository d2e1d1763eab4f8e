#!/usr/bin/env python3
"""The power-cut test's files: the tree the batch rewrites, the model of what each file holds
after the batch, and the check of a file system image taken at an arbitrary moment.

  tree.py make ROOT MANIFEST            writes the tree below ROOT/baum and its manifest
  tree.py check ROOT MANIFEST [--live]  checks the tree below ROOT (a mounted snapshot); with
                                        --live, every name must hold its new bytes (the batch
                                        ended) and no recovery copy may be left
  tree.py control-write PATH BYTES sync|nosync
  tree.py control-check PATH BYTES      prints: whole, missing, empty or partial
  tree.py neighbour PATH STOP_FILE     appends to PATH and syncs it every 20 ms until STOP_FILE
  tree.py clone-control FOLDER buffered|direct
                                        checks that `cp --reflink=always` takes a point-in-time
                                        copy of a file that is being written

The rule modelled here: line breaks come out as CR LF (a lone CR or LF becomes CR LF), then each
occurrence of the search text is replaced. The search text and the replacement are chosen so
that no occurrence can form where a replacement meets its neighbours, and the batch matches
case, so a plain replace is the whole rule.
"""
import functools
import hashlib
import json
import mmap
import os
import re
import struct
import subprocess
import sys
import time

SEARCH = b"QQALT"
REPLACEMENT = b"NEU-ERSETZT-LAENGER"
RECOVERY_SUFFIX = ".tramsel-sicherung"
TREE = "baum"
STATE = "state"  # XDG_STATE_HOME during the batch
BIG_BYTES = 32 << 20
SHOWN = 8  # violations printed per check; the rest are counted


@functools.lru_cache(maxsize=4)
def old_bytes(key, size):
    """The old content of the file whose first name is key: unique to it, about size bytes,
    an occurrence in every line, LF line breaks with a few CR LF and lone CR among them."""
    head = key.encode()
    lines = []
    total = 0
    i = 0
    while total < size:
        ending = b"\r\n" if i % 97 == 5 else b"\r" if i % 89 == 7 else b"\n"
        line = b"%s Zeile %d: Text QQALT und noch etwas mehr Text%s" % (head, i, ending)
        lines.append(line)
        total += len(line)
        i += 1
    return b"".join(lines)


def new_bytes(old):
    return re.sub(rb"\r\n|\r|\n", b"\r\n", old).replace(SEARCH, REPLACEMENT)


@functools.lru_cache(maxsize=4)
def new_of(key, size):
    return new_bytes(old_bytes(key, size))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def groups():
    """The files: each group is one file, its names relative to ROOT, the first one its key.
    Sizes are chosen to mix small files with one big one."""
    out = []
    for d in range(8):
        for s in range(20):
            out.append(dict(names=[f"{TREE}/einzeln/d{d}/s{s:03d}.txt"], size=2000 + 1700 * ((d * 20 + s) % 23)))
    for h in range(12):
        out.append(dict(names=[f"{TREE}/doppelt/h{h:02d}.txt", f"{TREE}/doppelt/h{h:02d}-zweitname.txt"],
                        size=3000 + 4100 * h))
    for k in range(4):
        out.append(dict(names=[f"{TREE}/doppelt/a/k{k}.txt", f"{TREE}/doppelt/b/k{k}-zweitname.txt"],
                        size=20000 + 9000 * k))
    out.append(dict(names=[f"{TREE}/gross/gross.txt", f"{TREE}/gross/gross-zweitname.txt"], size=BIG_BYTES))
    # Big files of one name: their new content goes to the disk while it is written.
    for b in range(4):
        out.append(dict(names=[f"{TREE}/gross/einzeln{b}.txt"], size=(9 + 3 * b) << 20))
    # A folder that takes no new name at all (chattr +i): its files are written in place with
    # the copy in the state folder.
    for f in range(3):
        out.append(dict(names=[f"{TREE}/fest/f{f}.txt"], size=5000 + 3000 * f, flag="i"))
    # A folder that takes new names but no renames and keeps every name (chattr +a).
    for f in range(3):
        out.append(dict(names=[f"{TREE}/anhaengen/a{f}.txt"], size=4000 + 2500 * f, flag="a"))
    return out


def make(root, manifest):
    entries = []
    folders_with_flag = {}
    for g in groups():
        old = old_bytes(g["names"][0], g["size"])
        new = new_bytes(old)
        first = os.path.join(root, g["names"][0])
        os.makedirs(os.path.dirname(first), exist_ok=True)
        with open(first, "wb") as f:
            f.write(old)
        for other in g["names"][1:]:
            path = os.path.join(root, other)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(first, path)
        if "flag" in g:
            folders_with_flag[os.path.dirname(g["names"][0])] = g["flag"]
        entries.append(dict(names=g["names"], old=sha(old), new=sha(new), old_size=len(old),
                            new_size=len(new)))
    os.makedirs(os.path.join(root, STATE), mode=0o700, exist_ok=True)
    with open(manifest, "w") as f:
        json.dump(dict(files=entries, flags=folders_with_flag), f, indent=1)
    # The script sets the folder flags (chattr) once the tree is synced.
    for folder, flag in sorted(folders_with_flag.items()):
        print(f"{flag} {folder}")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def common_prefix(a, b):
    n = min(len(a), len(b))
    lo, hi = 0, n
    while lo < hi:  # the longest common prefix, by halves: the files are big
        mid = (lo + hi + 1) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid - 1
    return lo


def describe(data, old, new):
    if data is None:
        return "missing"
    nuls = data.count(b"\0")
    return (f"{len(data)} bytes (old {len(old)}, new {len(new)}); equals old for its first "
            f"{common_prefix(data, old)} bytes, new for its first {common_prefix(data, new)}; "
            f"{nuls} NUL bytes")


def named_before_its_rename(root, folder, digest, entries):
    for e in entries:
        if digest != e["new"]:
            continue
        for n in e["names"]:
            path = os.path.join(root, n)
            if os.path.dirname(path) == folder and sha(read(path) or b"") == e["old"]:
                return True
    return False


def check(root, manifest, live):
    with open(manifest) as f:
        entries = json.load(f)["files"]
    known = {}  # relative name -> entry
    by_hash = {}
    for e in entries:
        for n in e["names"]:
            known[n] = e
        by_hash[e["old"]] = e
        by_hash[e["new"]] = e
    violations = []

    # Every name below the tree and the state folder: a listed name, a recovery copy, or a stray.
    copies = {}  # relative name of the file -> [(relative path of the copy, sha, size)]
    state_copies = []
    for top in (TREE, STATE):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                if rel in known:
                    continue
                data = read(path) or b""
                if top == STATE:
                    state_copies.append((rel, sha(data), len(data)))
                    continue
                cut = name.rfind(RECOVERY_SUFFIX)
                base = os.path.relpath(os.path.join(folder, name[:cut]), root) if cut > 0 else None
                if base in known and re.fullmatch(r"\d*", name[cut + len(RECOVERY_SUFFIX):]):
                    copies.setdefault(base, []).append((rel, sha(data), len(data)))
                elif not live and re.fullmatch(r"\.tramsel-[a-z0-9]{8}", name) and \
                        named_before_its_rename(root, folder, sha(data), entries):
                    # The moment between a new file's name and its rename, which the README
                    # allows a crash to leave: the whole new content of a file of this folder
                    # that still holds its old bytes.
                    continue
                else:
                    violations.append(f"{rel}: a name that the batch left behind ({len(data)} bytes)")

    # A copy that has its name holds the whole content that its file had before that write:
    # the old bytes, or the new ones where the file is written a second time under another name.
    for base, found in sorted(copies.items()):
        e = known[base]
        for rel, digest, size in found:
            if digest not in (e["old"], e["new"]):
                violations.append(f"{rel}: a recovery copy that is not a whole copy of its file "
                                  f"({size} bytes; its old bytes are {e['old_size']}, its new "
                                  f"ones {e['new_size']})")
            elif live:
                violations.append(f"{rel}: a recovery copy left after the batch ended")
    for rel, digest, size in state_copies:
        if digest not in by_hash:
            violations.append(f"{rel}: a file in the state folder that is no whole copy of a "
                              f"listed file ({size} bytes)")
        elif live:
            violations.append(f"{rel}: a recovery copy left after the batch ended")

    counts = dict(old=0, new=0, saved=0)
    for e in entries:
        # Names of one file: a copy beside any of them, or in the state folder, protects it.
        protected = any(d == e["old"] for n in e["names"] for _, d, _ in copies.get(n, [])) or \
            any(d == e["old"] for _, d, _ in state_copies)
        inodes = set()
        for n in e["names"]:
            path = os.path.join(root, n)
            data = read(path)
            if data is not None:
                inodes.add(os.stat(path).st_ino)
            digest = sha(data) if data is not None else None
            if digest == e["new"]:
                counts["new"] += 1
                continue
            if digest == e["old"] and not live:
                counts["old"] += 1
                continue
            if protected and not live:
                counts["saved"] += 1
                continue
            old = old_bytes(e["names"][0], e["old_size"])
            new = new_of(e["names"][0], e["old_size"])
            beside = [f"{rel} ({size} bytes)" for m in e["names"] for rel, _, size in copies.get(m, [])]
            where = "; copies: " + ", ".join(beside) if beside else "; no copy beside it"
            state = f"; {len(state_copies)} files in the state folder" if state_copies else ""
            want = "its new bytes" if live else "neither its old nor its new bytes"
            violations.append(f"{n}: {want}: {describe(data, old, new)}{where}{state}")
        if len(inodes) > 1:
            violations.append(f"{', '.join(e['names'])}: the names no longer share one file")
    names = sum(len(e["names"]) for e in entries)
    summary = (f"{names} names: {counts['new']} new, {counts['old']} old, {counts['saved']} "
               f"with a whole copy of the old bytes; {sum(len(c) for c in copies.values())} "
               f"copies beside, {len(state_copies)} in the state folder")
    for v in violations[:SHOWN]:
        print(f"VIOLATION {v}")
    if len(violations) > SHOWN:
        print(f"VIOLATION ... and {len(violations) - SHOWN} more")
    print(summary)
    return 1 if violations else 0


def control_write(path, size, mode):
    data = bytes((i * 7 + 3) % 251 + 1 for i in range(256)) * (size // 256)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    if mode == "sync":
        os.fsync(fd)
        dfd = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(dfd)
        os.close(dfd)
    os.close(fd)


def control_check(path, size):
    data = read(path)
    want = bytes((i * 7 + 3) % 251 + 1 for i in range(256)) * (size // 256)
    if data is None:
        return "missing"
    if data == want:
        return "whole"
    if not data:
        return "empty"
    return f"partial ({len(data)} bytes)"


BLOCK = 16384
BLOCKS = 4096


def block(i):
    return struct.pack("<Q", i + 1) * (BLOCK // 8)


def clone_control(folder, how):
    """A writer fills a file block by block, each block in one write, in order, through the
    page cache or with direct I/O as the loop devices write; clones taken meanwhile must each
    hold a prefix of the blocks, every block whole or untouched. A clone that held a later block
    without an earlier one, or half a block, would not be what a power cut leaves."""
    path = os.path.join(folder, "klon-kontrolle")
    with open(path, "wb") as f:
        f.truncate(BLOCK * BLOCKS)
    writer = subprocess.Popen([sys.executable, __file__, "clone-writer", path, how])
    clones = []
    deadline = time.monotonic() + 30
    while writer.poll() is None and time.monotonic() < deadline:
        clone = f"{path}.{len(clones)}"
        subprocess.run(["cp", "--reflink=always", path, clone], check=True)
        clones.append(clone)
        time.sleep(0.005)
    writer.wait()
    failures = 0
    between = 0
    for clone in clones:
        with open(clone, "rb") as f:
            data = f.read()
        os.unlink(clone)
        written = 0
        while written < BLOCKS and data[written * BLOCK:(written + 1) * BLOCK] == block(written):
            written += 1
        rest = data[written * BLOCK:]
        if rest.count(0) != len(rest):
            failures += 1
            print(f"clone {clone}: blocks 0..{written - 1} written, but something after them too")
        if 0 < written < BLOCKS:
            between += 1
    os.unlink(path)
    print(f"clone control ({how} writes): {len(clones)} clones, {between} taken while the file "
          f"was written, {failures} not a point-in-time copy")
    if failures or between < 3:
        print("clone control FAILED: cp --reflink=always is no point-in-time snapshot here")
        return 1
    return 0


def clone_writer(path, how):
    direct = how == "direct"
    fd = os.open(path, os.O_WRONLY | (os.O_DIRECT if direct else 0))
    buffer = mmap.mmap(-1, BLOCK)  # page-aligned, as direct I/O needs
    for i in range(BLOCKS):
        buffer[:] = block(i)
        os.pwrite(fd, buffer, i * BLOCK)
        if i % 16 == 15:
            time.sleep(0.001)
    os.close(fd)


def neighbour(path, stop):
    """Another program on the same file system that syncs its own file every 20 ms, as programs
    do. Each sync takes to the disk the journal of everything named so far, the batch's renames
    included, while their data may still be only cached."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    while not os.path.exists(stop):
        os.write(fd, b"n" * 4096)
        os.fsync(fd)
        time.sleep(0.02)
    os.close(fd)


def main(argv):
    cmd = argv[1]
    if cmd == "make":
        make(argv[2], argv[3])
        return 0
    if cmd == "check":
        return check(argv[2], argv[3], "--live" in argv[4:])
    if cmd == "control-write":
        control_write(argv[2], int(argv[3]), argv[4])
        return 0
    if cmd == "control-check":
        print(control_check(argv[2], int(argv[3])))
        return 0
    if cmd == "clone-control":
        return clone_control(argv[2], argv[3])
    if cmd == "neighbour":
        neighbour(argv[2], argv[3])
        return 0
    if cmd == "clone-writer":
        clone_writer(argv[2], argv[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
