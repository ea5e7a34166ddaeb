#!/usr/bin/env python3
"""Lists the files that a traced program created or renamed into place outside
a folder.

Usage: created_files.py TRACE FOLDER

TRACE is an `strace -f -y` log. A name that a call takes is placed by the
descriptor it is relative to (or the working directory, AT_FDCWD), whose
path -y shows. Devices and /proc are left out; failed calls made nothing."""
import os
import re
import sys

CALL = re.compile(r'^(?:\d+\s+)?(\w+)\((.*)\) = (-?\d+)')
ARG = re.compile(r'(AT_FDCWD|\d+)<([^>]*)>|"((?:[^"\\]|\\.)*)"')
# Per call: which names it makes (by their place among the quoted names),
# and for the *at calls, which descriptors place them.
MAKES = {
    "creat": [0], "mkdir": [0], "mknod": [0], "link": [1], "symlink": [1], "rename": [1],
    "mkdirat": [0], "mknodat": [0], "linkat": [1], "symlinkat": [1],
    "renameat": [1], "renameat2": [1],
}


def joined(log):
    """The log's calls whole: a call that another thread's interrupted is
    joined with its resumption."""
    pending = {}
    for line in log:
        line = line.rstrip("\n")
        pid, _, rest = line.partition(" ")
        if not pid.isdigit():
            pid, rest = "", line
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        m = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
        if m:
            rest = pending.pop(pid, "") + m.group(1)
        yield rest


def main():
    trace, folder = sys.argv[1], os.path.realpath(sys.argv[2])
    cwd = folder
    found = []
    with open(trace, encoding="utf-8", errors="replace") as log:
        for line in joined(log):
            m = CALL.match(line)
            if not m or int(m.group(3)) < 0:
                continue
            name, args = m.group(1), m.group(2)
            made = []
            if name in ("open", "openat", "openat2"):
                if not re.search(r"O_(WRONLY|RDWR|CREAT)", args):
                    continue
                made = [0]
            elif name in MAKES:
                made = MAKES[name]
            else:
                continue
            # The arguments in order: a descriptor with its path, or a name;
            # each name is placed by the last descriptor before it.
            base, names = cwd, []
            for a in ARG.finditer(args):
                if a.group(2) is not None:
                    base = a.group(2)
                else:
                    text = a.group(3).encode().decode("unicode_escape")
                    names.append(text if text.startswith("/") else os.path.join(base, text))
                    base = cwd
            for i in made:
                if i >= len(names):
                    continue
                path = os.path.normpath(names[i])
                if path.startswith(("/dev/", "/proc/")) or path in ("/dev/null",):
                    continue
                if path != folder and not path.startswith(folder + "/"):
                    found.append(f"{path} ({name})")
    print("\n".join(found))


if __name__ == "__main__":
    main()
