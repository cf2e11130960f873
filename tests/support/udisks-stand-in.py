#!/usr/bin/python3
"""A stand-in for the desktop's disk service (UDisks2) on a private bus of
its own, for the format's UDisks path: one block device with a file system,
mounted by "the service" at a place of the test's, whose answers the test
sets in a JSON file read anew at every call (so that one stand-in serves a
table of cases), and every call it gets written to a log.

Settings (the JSON file): device (its node), number (its device number as
the service reports it), size (bytes), mount_point (where it is mounted),
new_mount_point (where Mount puts it), id_version ("FAT32", "FAT16": what
the service's probe of the new file system says).

Prints the bus's address as its first line once the name is taken; ends
with its bus on SIGTERM."""
import json
import sys

import dbus
import dbus.service

# The source tree stays as it is checked out: no compiled module beside it.
sys.dont_write_bytecode = True
from private_bus import call_log, serve_on_private_bus  # noqa: E402

SERVICE = "org.freedesktop.UDisks2"
BLOCK = "org.freedesktop.UDisks2.Block"
FILESYSTEM = "org.freedesktop.UDisks2.Filesystem"
MANAGER = "org.freedesktop.UDisks2.Manager"
PROPERTIES = "org.freedesktop.DBus.Properties"
CARD_OBJECT = "/org/freedesktop/UDisks2/block_devices/card"

settings_path, calls_path = sys.argv[1], sys.argv[2]
called = call_log(calls_path)


def settings():
    with open(settings_path) as f:
        return json.load(f)


def byte_path(path):
    return dbus.Array([dbus.Byte(b) for b in path.encode() + b"\0"], signature="y")


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER, in_signature="a{sv}a{sv}", out_signature="ao")
    def ResolveDevice(self, devspec, options):
        called("ResolveDevice " + str(devspec.get("path", "")))
        return dbus.Array([dbus.ObjectPath(CARD_OBJECT)], signature="o")


class Card(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, CARD_OBJECT)
        self.mounted = True

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        s = settings()
        values = {
            (BLOCK, "Device"): byte_path(s["device"]),
            (BLOCK, "DeviceNumber"): dbus.UInt64(s["number"]),
            (BLOCK, "Size"): dbus.UInt64(s["size"]),
            (BLOCK, "IdVersion"): dbus.String(s["id_version"]),
            (BLOCK, "UserspaceMountOptions"): dbus.Array(["uhelper=udisks2"], signature="s"),
            (FILESYSTEM, "MountPoints"): dbus.Array(
                [byte_path(s["mount_point"])] if self.mounted else [], signature="ay"),
        }
        if (interface, name) not in values:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[(interface, name)]

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", out_signature="")
    def Unmount(self, options):
        called("Unmount")
        self.mounted = False
        # What changes while the card is unmounted (another card inserted):
        # files to write, path and text.
        for path, text in settings().get("on_unmount", []):
            with open(path, "w") as f:
                f.write(text)

    @dbus.service.method(FILESYSTEM, in_signature="a{sv}", out_signature="s")
    def Mount(self, options):
        called("Mount")
        self.mounted = True
        return settings()["new_mount_point"]

    @dbus.service.method(BLOCK, in_signature="sa{sv}", out_signature="")
    def Format(self, kind, options):
        called("Format " + kind)


def publish(bus):
    name = dbus.service.BusName(SERVICE, bus)
    Manager(bus, "/org/freedesktop/UDisks2/Manager")
    Card(bus)
    return name


serve_on_private_bus(publish)
