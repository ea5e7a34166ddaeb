#!/usr/bin/env python3
"""Holds what resource_probe.exe read from corvel.exe against the data in
res/: the only icon group is 2, with one 32 x 32 image in 16 colours, and
the version resource is res/version.json exactly, its values in order.

Usage: check_resources.py PROBE_OUTPUT SOURCE_DIR"""
import json
import sys

# The symbolic values version.json uses.
SYMBOLS = {"VOS_DOS_WINDOWS16": 0x00010001, "VFT_APP": 0x1}


def number(value):
    return SYMBOLS[value] if value in SYMBOLS else int(value, 0)


def main():
    lines = [l.rstrip("\r\n") for l in open(sys.argv[1], encoding="ascii")]
    version = json.load(open(sys.argv[2] + "/res/version.json", encoding="utf-8"))
    fields = dict(l.split(" ", 1) for l in lines if l.split(" ", 1)[0].startswith("file")
                  or l.startswith("productVersion"))
    want = {
        "fileVersion": ".".join(map(str, version["fileVersion"])),
        "productVersion": ".".join(map(str, version["productVersion"])),
        "fileDate": "0 0" if version["fileDate"] is None else None,
    }
    for key in ("fileFlagsMask", "fileFlags", "fileOS", "fileType", "fileSubtype"):
        want[key] = "0x%X" % number(version[key])
    failures = []
    for key, value in want.items():
        if fields.get(key) != value:
            failures.append("%s is %s, not %s" % (key, fields.get(key), value))

    block = version["stringBlocks"][0]
    got_blocks = [l.split(" ", 1)[1] for l in lines if l.startswith("block ")]
    if got_blocks != [block["block"]]:
        failures.append("string blocks %s, not [%s]" % (got_blocks, block["block"]))
    got_values = [l.split(" ", 1)[1] for l in lines if l.startswith("value ")]
    want_values = ["%s=%s" % (k, v) for k, v in block["values"]]
    if got_values != want_values:
        failures.append("values %s, not %s" % (got_values, want_values))
    got_translation = [l for l in lines if l.startswith("translation ")]
    want_translation = ["translation 0x%04X 0x%04X" % (int(a, 0), int(b, 0))
                        for a, b in version["translation"]]
    if got_translation != want_translation:
        failures.append("translation %s, not %s" % (got_translation, want_translation))

    # RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16.
    groups = [l for l in lines if l.startswith("resource 14 ")]
    if groups != ["resource 14 2"]:
        failures.append("icon groups %s, not group 2 alone" % groups)
    icons = [l for l in lines if l.startswith("icon ")]
    if icons != ["icon 32 x 32, 16 colours, 1 planes, 4 bits"]:
        failures.append("icon images %s" % icons)
    if ["resource 16 %d" % version["resourceId"]] != [l for l in lines if l.startswith("resource 16 ")]:
        failures.append("no version resource %d alone" % version["resourceId"])

    for failure in failures:
        print("FAIL: corvel.exe's resources: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
