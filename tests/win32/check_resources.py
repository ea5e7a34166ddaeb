#!/usr/bin/env python3
"""Holds what resource_probe.exe read from corvel.exe against the data in
res/ and against what Windows expects of a 64-bit program of today:

- the only icon group is 2, with the sizes Explorer, the taskbar and Alt+Tab
  show (16, 24, 32, 48, 256 in 32 bits) and the 16-colour 32 x 32 image;
- the version resource is res/version.json exactly, its values in order, and
  it is a Win32 program's (VOS_NT_WINDOWS32), with one version in every
  field, the maker and the copyright of the About box (res/resource.h) and
  the title as the description that Task Manager shows;
- the manifest asks for per-monitor v2 DPI awareness, long paths, Windows
  10/11, no elevation and common controls 6.

Usage: check_resources.py PROBE_OUTPUT SOURCE_DIR"""
import json
import re
import sys
import xml.etree.ElementTree as ET

# The symbolic values version.json uses.
SYMBOLS = {"VOS_NT_WINDOWS32": 0x00040004, "VFT_APP": 0x1}
VOS_NT_WINDOWS32 = 0x00040004

ICONS = ["icon %d x %d, 0 colours, 1 planes, 32 bits" % (n, n) for n in (16, 24, 32, 48, 256)]
ICONS.append("icon 32 x 32, 16 colours, 1 planes, 4 bits")

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def number(value):
    return SYMBOLS[value] if value in SYMBOLS else int(value, 0)


def header_string(source, name):
    """A "..." string macro of res/resource.h, its \\xNN escapes as
    Windows-1252."""
    text = open(source + "/res/resource.h", encoding="ascii").read()
    literal = re.search(r'#define %s "((?:[^"\\]|\\.)*)"' % name, text).group(1)
    return re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]).decode("cp1252"),
                  literal)


def manifest_failures(text):
    if not text.strip():
        return ["no manifest (resource 24 1)"]
    root = ET.fromstring(text.strip())
    failures = []

    def settings(namespace, name):
        return [e.text.strip() for e in root.iter(namespace + name)]

    if settings(WS2016, "dpiAwareness") == [] or \
            settings(WS2016, "dpiAwareness")[0].split(",")[0].strip() != "PerMonitorV2":
        failures.append("dpiAwareness is %s, not PerMonitorV2 first" % settings(WS2016, "dpiAwareness"))
    if settings(WS2005, "dpiAware") != ["true/pm"]:
        failures.append("dpiAware is %s, not true/pm" % settings(WS2005, "dpiAware"))
    if settings(WS2016, "longPathAware") != ["true"]:
        failures.append("longPathAware is %s" % settings(WS2016, "longPathAware"))
    oses = [e.get("Id") for e in root.iter(COMPAT + "supportedOS")]
    if WINDOWS_10 not in oses:
        failures.append("supportedOS %s lacks Windows 10/11" % oses)
    levels = [(e.get("level"), e.get("uiAccess")) for e in root.iter(ASM3 + "requestedExecutionLevel")]
    if levels != [("asInvoker", "false")]:
        failures.append("requestedExecutionLevel %s, not asInvoker" % levels)
    controls = [e.attrib for e in root.iter(ASM1 + "assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    if [(c.get("version"), c.get("publicKeyToken")) for c in controls] != \
            [("6.0.0.0", "6595b64144ccf1df")]:
        failures.append("common controls %s, not version 6" % controls)
    return failures


def main():
    text = open(sys.argv[1], encoding="utf-8").read().replace("\r\n", "\n")
    head, _, manifest = text.partition("manifest\n")
    lines = head.splitlines()
    source = sys.argv[2]
    version = json.load(open(source + "/res/version.json", encoding="utf-8"))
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
    if fields.get("fileOS") != "0x%X" % VOS_NT_WINDOWS32:
        failures.append("fileOS is %s, not VOS_NT_WINDOWS32" % fields.get("fileOS"))

    block = version["stringBlocks"][0]
    got_blocks = [l.split(" ", 1)[1] for l in lines if l.startswith("block ")]
    if got_blocks != [block["block"]]:
        failures.append("string blocks %s, not [%s]" % (got_blocks, block["block"]))
    got_values = [l.split(" ", 1)[1] for l in lines if l.startswith("value ")]
    want_values = ["%s=%s" % (k, v) for k, v in block["values"]]
    if got_values != want_values:
        failures.append("values %s, not %s" % (got_values, want_values))
    got = dict(v.split("=", 1) for v in got_values)
    for key in ("FileVersion", "ProductVersion"):
        if got.get(key) != want["fileVersion"]:
            failures.append("%s is %s, not the numeric %s" % (key, got.get(key), want["fileVersion"]))
    copyright = header_string(source, "CORVEL_COPYRIGHT")
    if got.get("LegalCopyright") != copyright:
        failures.append("LegalCopyright is %s, not the About box's %s"
                        % (got.get("LegalCopyright"), copyright))
    if not got.get("CompanyName") or not copyright.endswith(" " + got.get("CompanyName", "")):
        failures.append("CompanyName %s is not the maker the About box names"
                        % got.get("CompanyName"))
    if got.get("FileDescription") != header_string(source, "CORVEL_TITLE"):
        failures.append("FileDescription %s is not the program's title" % got.get("FileDescription"))
    got_translation = [l for l in lines if l.startswith("translation ")]
    want_translation = ["translation 0x%04X 0x%04X" % (int(a, 0), int(b, 0))
                        for a, b in version["translation"]]
    if got_translation != want_translation:
        failures.append("translation %s, not %s" % (got_translation, want_translation))

    # RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16, RT_MANIFEST 24.
    groups = [l for l in lines if l.startswith("resource 14 ")]
    if groups != ["resource 14 2"]:
        failures.append("icon groups %s, not group 2 alone" % groups)
    icons = [l for l in lines if l.startswith("icon ")]
    if icons != ICONS:
        failures.append("icon images %s, not %s" % (icons, ICONS))
    if ["resource 16 %d" % version["resourceId"]] != [l for l in lines if l.startswith("resource 16 ")]:
        failures.append("no version resource %d alone" % version["resourceId"])
    if [l for l in lines if l.startswith("resource 24 ")] != ["resource 24 1"]:
        failures.append("no manifest 1 alone")
    failures += manifest_failures(manifest)

    for failure in failures:
        print("FAIL: corvel.exe's resources: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
