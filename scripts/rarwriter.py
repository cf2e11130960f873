#!/usr/bin/env python3
"""Writes uncompressed ("stored") RAR 5 and RAR 4 archives, single or split
into volumes, for tests, benchmarks and the sample mirror.

    rarwriter.py --format 5 [--volume-size N] out.rar DIR
    rarwriter.py --format 4 --entry ../evil.txt=text out.rar DIR

Damaged archives for tests: --entry NAME=TEXT adds a file under any stored
name (a `..` or absolute one), --symlink NAME=TARGET a symbolic link (TARGET
as the link holds it: relative to the link's folder, or absolute),
--hardlink NAME=TARGET a hard link (RAR 5 only; TARGET is a stored name),
--encrypted marks every file entry as encrypted, --truncate N cuts N bytes
off the end of the last volume. --volume-per-file makes a set whose volumes
end on file boundaries.

Names: RAR 5 stores every name in UTF-8. RAR 4 stores an ASCII name as it
is and any other with the Unicode name flag (0x200, see rar4_unicode_name),
as the RAR program does; --raw-names stores RAR 4 names as their UTF-8 bytes
without it, as some other writers do. A RAR 4 symbolic link's target is
stored as UTF-8 bytes either way.

Volumes: RAR 5 sets are named name.partN.rar; RAR 4 sets name.rar, name.r00,
name.r01, ...  A later volume always holds at least 512 bytes after its end
header's predecessor, as the reader looks that far ahead for the next one.

Links: RAR 5 gives each link a file-system redirection record in the file
header's extra area (record type 5: vint redirection type, 1 Unix symbolic
link or 4 hard link; vint flags, 0x1 for a link to a folder, written as 0;
vint name length; the target name in UTF-8). A symbolic link also keeps the
file-type bits 0o120000 in its Unix attributes and its target as data; a hard
link has no data. RAR 4 knows only symbolic links: a Unix-host file whose
attributes carry 0o120000 and whose data is the target. Entries come in this
order: the folder's, then --entry, --symlink and --hardlink ones, each in the
order given, so a link may come before the link it leads to.
"""
import argparse
import os
import struct
import sys
import time
import zlib

RAR5_SIGNATURE = b"Rar!\x1a\x07\x01\x00"
RAR4_SIGNATURE = b"Rar!\x1a\x07\x00"


class Entry:
    """One stored item: a file (data), a folder (data None) or a link."""

    def __init__(self, name, data=None, is_dir=False, link_target=None, mtime=None, hard_link=False):
        self.name = name
        self.data = data if data is not None else b""
        self.is_dir = is_dir
        self.link_target = link_target
        self.hard_link = hard_link
        self.mtime = int(mtime if mtime is not None else time.time())


def entries_from_folder(folder):
    """Folders before their content, names sorted, '/' separators."""
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        rel_root = os.path.relpath(root, folder)
        prefix = "" if rel_root == "." else rel_root.replace(os.sep, "/") + "/"
        if prefix:
            entries.append(Entry(prefix[:-1], is_dir=True, mtime=os.stat(root).st_mtime))
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                entries.append(Entry(prefix + name, f.read(), mtime=os.stat(path).st_mtime))
    return entries


def entry_data(entry):
    """A symbolic link stores its target as data; a hard link stores none."""
    if entry.link_target is not None and not entry.hard_link:
        return entry.link_target.encode()
    return entry.data


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def split_data(data, first_room, room):
    """Cuts data into the parts that fit the volumes, at least one part."""
    parts = [data[:first_room]]
    rest = data[first_room:]
    while rest:
        parts.append(rest[:room])
        rest = rest[room:]
    return parts


# ---------------------------------------------------------------- RAR 5 ----

def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def rar5_block(header_type, header_flags, fields, extra=b"", data_size=None):
    body = vint(header_type)
    flags = header_flags | (0x1 if extra else 0) | (0x2 if data_size is not None else 0)
    body += vint(flags)
    if extra:
        body += vint(len(extra))
    if data_size is not None:
        body += vint(data_size)
    body += fields + extra
    sized = vint(len(body)) + body
    return struct.pack("<I", crc32(sized)) + sized


def rar5_main_header(volume_number, is_volume):
    archive_flags = 0
    if is_volume:
        archive_flags |= 0x1
    if volume_number > 0:
        archive_flags |= 0x2
    fields = vint(archive_flags) + (vint(volume_number) if volume_number > 0 else b"")
    return rar5_block(1, 0, fields)


def rar5_end_header(more_volumes):
    return rar5_block(5, 0, vint(0x1 if more_volumes else 0))


def rar5_extra(entry, encrypted):
    extra = b""
    if entry.link_target is not None:
        target = entry.link_target.encode()
        link_type = 4 if entry.hard_link else 1  # redirection: hard link or unix symlink
        record = vint(5) + vint(link_type) + vint(0) + vint(len(target)) + target
        extra += vint(len(record)) + record
    if encrypted and not entry.is_dir:
        # File encryption record: version 0, flags 0, KDF count 15, salt, IV.
        record = vint(1) + vint(0) + vint(0) + bytes([15]) + bytes(16) + bytes(16)
        extra += vint(len(record)) + record
    return extra


def rar5_file_header(entry, part, part_crc, unpacked_size, header_flags, encrypted):
    if entry.is_dir:
        attributes = 0o40755
    elif entry.link_target is not None and not entry.hard_link:
        attributes = 0o120777
    else:
        attributes = 0o100644
    file_flags = 0x2 | (0x1 if entry.is_dir else 0) | (0 if entry.is_dir else 0x4)
    name = entry.name.encode()
    fields = vint(file_flags) + vint(unpacked_size) + vint(attributes)
    fields += struct.pack("<I", entry.mtime & 0xFFFFFFFF)
    if not entry.is_dir:
        fields += struct.pack("<I", part_crc)
    fields += vint(0) + vint(1) + vint(len(name)) + name  # stored, Unix host
    return rar5_block(2, header_flags, fields, rar5_extra(entry, encrypted), len(part))


def write_rar5(path, entries, volume_size=None, encrypted=False, volume_per_file=False):
    """Returns the list of volume paths written."""
    volumes = []
    current = bytearray(RAR5_SIGNATURE + rar5_main_header(0, volume_size is not None or volume_per_file))

    def room():
        return max(1, volume_size - len(current) - 600) if volume_size else 1 << 62

    def next_volume():
        current.extend(rar5_end_header(True))
        volumes.append(bytes(current))
        current[:] = RAR5_SIGNATURE + rar5_main_header(len(volumes), True)

    files_seen = 0
    for entry in entries:
        data = entry_data(entry)
        if not entry.is_dir:
            if volume_per_file and files_seen:
                next_volume()
            elif volume_size and room() <= 1 and data:
                next_volume()
            files_seen += 1
        parts = split_data(data, room(), max(1, volume_size - 700) if volume_size else 1 << 62)
        for index, part in enumerate(parts):
            if index > 0:
                next_volume()
            last = index == len(parts) - 1
            flags = (0x8 if index > 0 else 0) | (0 if last else 0x10)
            crc = crc32(data) if last else crc32(part)
            current.extend(rar5_file_header(entry, part, crc, len(data), flags, encrypted))
            current.extend(part)
    current.extend(rar5_end_header(False))
    volumes.append(bytes(current))
    return save_volumes(path, volumes, rar5_volume_name)


def rar5_volume_name(path, index, count):
    if count == 1:
        return path
    base = path[:-4] if path.lower().endswith(".rar") else path
    digits = len(str(count))
    return "%s.part%0*d.rar" % (base, digits, index + 1)


# ---------------------------------------------------------------- RAR 4 ----

def rar4_block(head_type, flags, fields):
    size = 7 + len(fields)
    body = struct.pack("<BHH", head_type, flags, size) + fields
    return struct.pack("<H", crc32(body) & 0xFFFF) + body


def rar4_archive_header(first, is_volume):
    flags = (0x1 | (0x100 if first else 0)) if is_volume else 0
    return rar4_block(0x73, flags, bytes(6))


def rar4_end_block(more_volumes):
    return rar4_block(0x7B, 0x4000 | (0x1 if more_volumes else 0), b"")


def dos_time(stamp):
    t = time.localtime(stamp)
    year = max(t.tm_year, 1980)
    return ((year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16
            | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)


def rar4_unicode_name(name):
    """The name field of a file whose name is not ASCII (flag 0x200): a name
    in the OEM code page ('_' for what it cannot hold), a zero byte, then the
    name in UTF-16: a high byte for the one-byte forms (unused here, 0), and
    per four UTF-16 units a flag byte whose 2-bit codes, highest first, say
    how each unit is stored; code 2 is the whole unit, low byte first."""
    oem = "".join(c if c.isascii() else "_" for c in name).encode()
    units = struct.unpack("<%dH" % (len(name.encode("utf-16-le")) // 2), name.encode("utf-16-le"))
    encoded = bytearray([0])
    for start in range(0, len(units), 4):
        group = units[start:start + 4]
        encoded.append(sum(2 << (6 - 2 * slot) for slot in range(len(group))))
        for unit in group:
            encoded += struct.pack("<H", unit)
    return oem + b"\0" + bytes(encoded)


def rar4_file_header(entry, part, crc, unpacked_size, flags, encrypted, raw_names=False):
    if entry.is_dir:
        attributes, flags = 0o40755, flags | 0xE0
    elif entry.link_target is not None:
        attributes = 0o120777
    else:
        attributes = 0o100644
    if encrypted and not entry.is_dir:
        flags |= 0x4
    name = entry.name.encode()
    if not entry.name.isascii() and not raw_names:
        flags |= 0x200
        name = rar4_unicode_name(entry.name)
    fields = struct.pack("<IIBIIBBHI", len(part), unpacked_size, 3, crc, dos_time(entry.mtime),
                         20, 0x30, len(name), attributes) + name
    return rar4_block(0x74, 0x8000 | flags, fields)


def write_rar4(path, entries, volume_size=None, encrypted=False, volume_per_file=False, raw_names=False):
    volumes = []
    current = bytearray(RAR4_SIGNATURE + rar4_archive_header(True, volume_size is not None or volume_per_file))

    def room():
        return max(1, volume_size - len(current) - 600) if volume_size else 1 << 62

    def next_volume():
        current.extend(rar4_end_block(True))
        volumes.append(bytes(current))
        current[:] = RAR4_SIGNATURE + rar4_archive_header(False, True)

    files_seen = 0
    for entry in entries:
        data = entry_data(entry)
        if volume_per_file and files_seen and not entry.is_dir:
            next_volume()
        files_seen += 0 if entry.is_dir else 1
        # The reader stops at the first end block unless a file runs on, so a
        # volume always ends inside a file.
        parts = split_data(data, room(), max(1, volume_size - 700) if volume_size else 1 << 62)
        for index, part in enumerate(parts):
            if index > 0:
                next_volume()
            last = index == len(parts) - 1
            flags = (0x1 if index > 0 else 0) | (0 if last else 0x2)
            crc = crc32(data) if last else crc32(part)
            current.extend(rar4_file_header(entry, part, crc, len(data), flags, encrypted, raw_names))
            current.extend(part)
    current.extend(rar4_end_block(False))
    volumes.append(bytes(current))
    return save_volumes(path, volumes, rar4_volume_name)


def rar4_volume_name(path, index, count):
    if index == 0 or count == 1:
        return path
    base = path[:-4] if path.lower().endswith(".rar") else path
    return "%s.r%02d" % (base, index - 1)


# ---------------------------------------------------------------- common ---

def save_volumes(path, volumes, namer):
    names = []
    for index, data in enumerate(volumes):
        name = namer(path, index, len(volumes))
        with open(name, "wb") as f:
            f.write(data)
        names.append(name)
    return names


def write_archive(path, entries, fmt=5, volume_size=None, encrypted=False, truncate=0,
                  volume_per_file=False, raw_names=False):
    if fmt == 5:
        names = write_rar5(path, entries, volume_size, encrypted, volume_per_file)
    else:
        names = write_rar4(path, entries, volume_size, encrypted, volume_per_file, raw_names)
    if truncate:
        size = os.path.getsize(names[-1])
        with open(names[-1], "r+b") as f:
            f.truncate(max(0, size - truncate))
    return names


def parse_pair(text):
    name, _, value = text.partition("=")
    return name, value


def main(argv):
    parser = argparse.ArgumentParser(description="Write a stored RAR 5 or RAR 4 archive.")
    parser.add_argument("--format", type=int, choices=(4, 5), default=5)
    parser.add_argument("--volume-size", type=int, help="split into volumes of about N bytes (N > 1024)")
    parser.add_argument("--volume-per-file", action="store_true",
                        help="start a new volume at every file after the first (no file is split)")
    parser.add_argument("--entry", action="append", default=[], metavar="NAME=TEXT",
                        help="add a file with this stored name and content")
    parser.add_argument("--symlink", action="append", default=[], metavar="NAME=TARGET",
                        help="add a symbolic link entry")
    parser.add_argument("--hardlink", action="append", default=[], metavar="NAME=TARGET",
                        help="add a hard link entry (RAR 5 only)")
    parser.add_argument("--encrypted", action="store_true", help="mark file entries as encrypted")
    parser.add_argument("--truncate", type=int, default=0, metavar="N",
                        help="cut N bytes off the end of the last volume")
    parser.add_argument("--raw-names", action="store_true",
                        help="RAR 4: store names that are not ASCII as UTF-8 bytes, without the Unicode flag")
    parser.add_argument("output")
    parser.add_argument("folder", nargs="?", help="folder whose content is stored")
    args = parser.parse_args(argv)
    if args.volume_size is not None and args.volume_size <= 1024:
        parser.error("--volume-size must be larger than 1024")
    if args.hardlink and args.format == 4:
        parser.error("RAR 4 has no hard link entries")

    entries = entries_from_folder(args.folder) if args.folder else []
    entries += [Entry(name, text.encode()) for name, text in map(parse_pair, args.entry)]
    entries += [Entry(name, link_target=target) for name, target in map(parse_pair, args.symlink)]
    entries += [Entry(name, link_target=target, hard_link=True)
                for name, target in map(parse_pair, args.hardlink)]
    for name in write_archive(args.output, entries, args.format, args.volume_size,
                              args.encrypted, args.truncate, args.volume_per_file, args.raw_names):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
