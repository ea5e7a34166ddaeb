#!/usr/bin/env python3
"""Holds corvel.exe to DLLs that Windows loads from its own folder only (the
KnownDLLs), never from the program's: corvel.exe is started from Downloads,
where a DLL of the same name may lie beside it. bcrypt.dll is no KnownDLL.

Usage: check_imports.py PROGRAM"""
import subprocess
import sys

KNOWN_DLLS = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll",
}


def main():
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", sys.argv[1]], check=True,
                          capture_output=True, text=True).stdout
    imports = sorted({line.split(":", 1)[1].strip().lower()
                      for line in dump.splitlines() if line.strip().startswith("DLL Name:")})
    if not imports:
        print("FAIL: no imports read from " + sys.argv[1], file=sys.stderr)
        return 1
    strangers = [name for name in imports if name not in KNOWN_DLLS]
    for name in strangers:
        print("FAIL: %s imports %s, which Windows would look for beside it first"
              % (sys.argv[1], name), file=sys.stderr)
    if not strangers:
        print("imports: " + " ".join(imports))
    return 1 if strangers else 0


if __name__ == "__main__":
    sys.exit(main())
