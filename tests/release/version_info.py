#!/usr/bin/env python3
"""Reads the VERSIONINFO resource of 32-bit Windows binaries and checks it against a version.

  version_info.py VERSION FILE...

Each file must carry a version resource whose fixed part holds VERSION (major.minor.patch.0)
and whose string tables, Japanese (041103a4) and English (040904b0), both hold it as FileVersion
and ProductVersion, with a FileDescription, a ProductName and a LegalCopyright, and the file's
own name as OriginalFilename; the Japanese description must be Japanese text that code page 932
can hold. Prints what it read; exits 1 with the first fault found.
"""
import os
import struct
import sys

RT_VERSION = 16
LANG_BLOCKS = {"041103a4": (0x0411, 932), "040904b0": (0x0409, 1200)}


class Fault(Exception):
    pass


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def resource_section(image):
    """The bytes of the resource section and the address it is loaded at."""
    if image[:2] != b"MZ":
        raise Fault("not an MZ executable")
    pe = u32(image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise Fault("no PE header")
    sections = u16(image, pe + 6)
    optional_size = u16(image, pe + 20)
    optional = pe + 24
    if u16(image, optional) != 0x10B:
        raise Fault("not a 32-bit (PE32) image")
    resource_rva = u32(image, optional + 96 + 2 * 8)
    if resource_rva == 0:
        raise Fault("no resource directory")
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        if rva <= resource_rva < rva + max(virtual_size, raw_size):
            start = raw_offset + (resource_rva - rva)
            return image[start:raw_offset + raw_size], resource_rva
    raise Fault("the resource directory lies in no section")


def first_version_data(section, base_rva):
    """The data of the first RT_VERSION resource (first name, first language)."""
    def entries(offset):
        count = u16(section, offset + 12) + u16(section, offset + 14)
        return [struct.unpack_from("<II", section, offset + 16 + 8 * i) for i in range(count)]

    for ident, target in entries(0):
        if ident == RT_VERSION and target & 0x80000000:
            names = entries(target & 0x7FFFFFFF)
            if names and names[0][1] & 0x80000000:
                languages = entries(names[0][1] & 0x7FFFFFFF)
                if languages and not languages[0][1] & 0x80000000:
                    data_rva, size = struct.unpack_from("<II", section, languages[0][1])
                    start = data_rva - base_rva
                    return section[start:start + size]
    raise Fault("no VERSIONINFO resource")


def read_node(data, offset):
    """One node of the version tree: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while u16(data, key_end) != 0:
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, value_length in characters (with or without the terminator)
        raw = data[value_start:value_start + 2 * value_length].decode("utf-16-le")
        value = raw.split("\0", 1)[0]
        value_end = value_start + 2 * value_length
    else:
        value = data[value_start:value_start + value_length]
        value_end = value_start + value_length
    children = []
    child = (value_end + 3) & ~3
    while child + 6 <= end:
        node = read_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def read_version_info(path):
    with open(path, "rb") as f:
        image = f.read()
    section, base_rva = resource_section(image)
    key, fixed, children, _ = read_node(first_version_data(section, base_rva), 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or u32(fixed, 0) != 0xFEEF04BD:
        raise Fault("the version resource has no fixed file information")
    fixed_versions = struct.unpack_from("<IIII", fixed, 8)
    tables = {}
    translations = []
    for name, _, blocks, _ in children:
        if name == "StringFileInfo":
            for block, _, strings, _ in blocks:
                tables[block.lower()] = {k: v for k, v, _, _ in strings}
        elif name == "VarFileInfo":
            for var, value, _, _ in blocks:
                if var == "Translation":
                    translations += [struct.unpack_from("<HH", value, i)
                                     for i in range(0, len(value) - 3, 4)]
    return fixed_versions, tables, translations


def check(path, version):
    fixed, tables, translations = read_version_info(path)
    major, minor, patch = (int(part) for part in version.split("."))
    wanted = ((major << 16) | minor, patch << 16)
    if fixed[0:2] != wanted or fixed[2:4] != wanted:
        raise Fault(f"fixed versions {fixed} are not {version}.0")
    for block, translation in LANG_BLOCKS.items():
        strings = tables.get(block)
        if strings is None:
            raise Fault(f"no string table {block}")
        if translation not in translations:
            raise Fault(f"Translation does not list {translation}")
        for name in ("FileVersion", "ProductVersion"):
            if strings.get(name) != version:
                raise Fault(f"{block} {name} is {strings.get(name)!r}, not {version!r}")
        for name in ("FileDescription", "ProductName", "LegalCopyright"):
            if not strings.get(name):
                raise Fault(f"{block} has no {name}")
        if strings.get("OriginalFilename") != os.path.basename(path):
            raise Fault(f"{block} OriginalFilename is {strings.get('OriginalFilename')!r}")
    description = tables["041103a4"]["FileDescription"]
    if not any("\u3040" <= c <= "\u30ff" or "\u4e00" <= c <= "\u9fff" for c in description):
        raise Fault(f"the Japanese description {description!r} holds no Japanese text")
    description.encode("cp932")
    for block in LANG_BLOCKS:
        print(f"{os.path.basename(path)} {block}: {tables[block]['FileDescription']}, "
              f"{tables[block]['ProductName']} {tables[block]['FileVersion']}")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    version = sys.argv[1]
    for path in sys.argv[2:]:
        try:
            check(path, version)
        except (Fault, struct.error, UnicodeError) as fault:
            print(f"{path}: {fault}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
