#!/usr/bin/env python3
"""Reads a registry export (reg export, as text) on standard input and prints
it less the keys that wine itself rewrites as it starts and as it meets a
display, none of which a setup program touches:

- HKLM\\Hardware: the hardware map, made anew at every start (on Windows too);
- the devices, their classes, interfaces and the hardware profile (Enum,
  Control\\Class, DeviceClasses, Control\\Video, Hardware Profiles): wine
  registers its display adapter and monitor when a program first opens a
  window, and dates the driver with the day;
- Control\\ServiceCurrent, a count of the starts;
- HKCU\\Software\\Wine\\Temporary System Parameters, wine's own.
"""
import re
import sys

CHURN = [re.compile(r"^\[" + pattern, re.IGNORECASE) for pattern in (
    r"HKEY_LOCAL_MACHINE\\Hardware(\\|\])",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum(\\|\])",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses(\\|\])",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video(\\|\])",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class(\\|\])",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent\]",
    r"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles(\\|\])",
    r"HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters(\\|\])",
)]


def main():
    skipping = False
    for line in sys.stdin:
        if line.startswith("["):
            skipping = any(pattern.match(line) for pattern in CHURN)
        if not skipping:
            sys.stdout.write(line)


main()
