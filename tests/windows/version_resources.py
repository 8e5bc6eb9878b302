#!/usr/bin/env python3
"""A Windows program's version resource and application manifest, read back
from the built .exe with windres (as the icon resource is):

    version_resources.py WINDRES VERSION YEAR PROGRAM.exe [--window]

Checks that the program holds exactly one of each; that the version resource
carries the product name, the program's own file name, the project's version
(as text and as numbers), the publisher and the copyright; and that the
manifest is well-formed XML that runs the program as the user, declares
Windows 10/11, UTF-8 as the process code page and, for a program with a
window (--window), per-monitor DPI awareness v2, which a console program
does not declare.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
NS = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}


def resources(rc_text):
    """(type, name, body) for each resource in windres's rc output, whose
    resources each start with a line "NAME TYPE", TYPE a number or a keyword."""
    headers = list(re.finditer(r"^(\S+) (VERSIONINFO|\d+)(?: /\*.*\*/)?$", rc_text, flags=re.M))
    found = []
    for index, header in enumerate(headers):
        end = headers[index + 1].start() if index + 1 < len(headers) else len(rc_text)
        found.append((header.group(2), header.group(1), rc_text[header.end():end]))
    return found


def rc_string_data(body):
    """The bytes of an rc data block of string literals, as text."""
    literals = re.findall(r'^\s*"((?:[^"]|"")*)"\s*$', body, flags=re.M)
    text = "".join(literals).replace('""', '"')
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8")


def check(windres, version, year, program, window):
    problems = []
    read = subprocess.run([windres, "-i", program, "-O", "rc"], capture_output=True, text=True)
    if read.returncode != 0:
        return [f"windres cannot read its resources: {read.stderr.strip()}"]
    rc_text = read.stdout
    found = resources(rc_text)
    versions = [body for kind, _, body in found if kind == "VERSIONINFO"]
    manifests = [body for kind, name, body in found if kind == "24"]
    if len(versions) != 1:
        problems.append(f"{len(versions)} version resources, not one")
    if len(manifests) != 1:
        problems.append(f"{len(manifests)} manifest resources, not one")
    if problems:
        return problems

    name = os.path.splitext(os.path.basename(program))[0]
    numbers = ", ".join(version.split(".") + ["0"])
    body = versions[0]
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        if not re.search(rf"^\s*{field} {numbers}$", body, flags=re.M):
            problems.append(f"{field} is not {numbers}")
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', body))
    expected = {
        "ProductName": "Quorvane",
        "CompanyName": "The Quorvane developers",
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": f"{name}.exe",
        "InternalName": name,
        "LegalCopyright": f"Copyright (c) {year} The Quorvane developers. MIT License.",
    }
    for key, value in expected.items():
        if values.get(key) != value:
            problems.append(f"{key} is {values.get(key)!r}, not {value!r}")
    if not values.get("FileDescription", "").startswith("Quorvane"):
        problems.append(f"FileDescription is {values.get('FileDescription')!r}")

    try:
        manifest = ElementTree.fromstring(rc_string_data(manifests[0]).encode("utf-8"))
    except ElementTree.ParseError as error:
        return problems + [f"the manifest is not well-formed XML: {error}"]
    identity = manifest.find("asm1:assemblyIdentity", NS)
    if identity is None or identity.get("version") != f"{version}.0":
        problems.append("the manifest's assemblyIdentity does not carry the version")
    level = manifest.find(".//asm3:requestedExecutionLevel", NS)
    if level is None or level.get("level") != "asInvoker":
        problems.append("the manifest does not run the program as the user (asInvoker)")
    systems = [os.get("Id") for os in manifest.findall(".//compat:supportedOS", NS)]
    if WINDOWS_10 not in systems:
        problems.append(f"the manifest's supported systems {systems} lack Windows 10/11")
    settings = {
        "activeCodePage": manifest.findtext(".//ws2019:activeCodePage", namespaces=NS),
        "dpiAwareness": manifest.findtext(".//ws2016:dpiAwareness", namespaces=NS),
        "dpiAware": manifest.findtext(".//ws2005:dpiAware", namespaces=NS),
    }
    wanted = {
        "activeCodePage": "UTF-8",
        "dpiAwareness": "PerMonitorV2" if window else None,
        "dpiAware": "true/pm" if window else None,
    }
    for key, value in wanted.items():
        if settings[key] != value:
            problems.append(f"the manifest's {key} is {settings[key]!r}, not {value!r}")
    return problems


def main():
    windres, version, year, program = sys.argv[1:5]
    window = "--window" in sys.argv[5:]
    problems = check(windres, version, year, program, window)
    for problem in problems:
        print(f"{os.path.basename(program)}: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"{os.path.basename(program)}: one version resource ({version}) and one manifest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
