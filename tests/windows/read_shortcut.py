#!/usr/bin/env python3
"""Prints a Windows shortcut's (.lnk) target and icon, one per line:

    target C:\\path\\program.exe
    icon C:\\path\\program.exe,0

from the file's own layout (the Shell Link Binary File Format): the target from
its LinkInfo's local base path, the icon from its IconLocation string and the
header's icon index. Exits 1, saying why, on a file that is not a shortcut.
"""
import struct
import sys

HEADER_SIZE = 0x4C
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


def read(data):
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data)[0] != HEADER_SIZE \
            or data[4:20] != LINK_CLSID:
        raise ValueError("not a shell link (no link header)")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    icon_index = struct.unpack_from("<i", data, 0x38)[0]
    offset = HEADER_SIZE
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & HAS_LINK_INFO:
        info = data[offset:offset + struct.unpack_from("<I", data, offset)[0]]
        header_size, info_flags = struct.unpack_from("<II", info, 4)
        base_offset, suffix_offset = struct.unpack_from("<I", info, 0x10)[0], struct.unpack_from("<I", info, 0x18)[0]
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:
                base = c_string(info, struct.unpack_from("<I", info, 0x1C)[0], True)
            else:
                base = c_string(info, base_offset, False)
            target = base + c_string(info, suffix_offset, False)
        offset += len(info)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if flags & flag:
            count = struct.unpack_from("<H", data, offset)[0]
            width = 2 if flags & IS_UNICODE else 1
            raw = data[offset + 2:offset + 2 + count * width]
            # Wine counts the string's terminating NUL too.
            strings[flag] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            offset += 2 + count * width
    if target is None:
        raise ValueError("the shortcut names no local target")
    icon = strings.get(HAS_ICON_LOCATION)
    return target, (f"{icon},{icon_index}" if icon is not None else "")


def main():
    try:
        with open(sys.argv[1], "rb") as f:
            target, icon = read(f.read())
    except (OSError, ValueError, struct.error, IndexError, UnicodeDecodeError) as error:
        print(f"read_shortcut.py: {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    print(f"target {target}")
    print(f"icon {icon}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
