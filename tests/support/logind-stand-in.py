#!/usr/bin/python3
"""A stand-in for the login manager (logind) on a private bus of its own, for
the run's sleep inhibitor: Manager.Inhibit hands out the writing end of a
pipe, as logind does, and the lock counts as held until every copy of it is
closed (the reading end then hangs up).

Usage: logind-stand-in.py CALLS MODE
  CALLS: every call and release is appended to this file, one line each:
         "Inhibit WHAT|WHO|WHY|MODE" before the answer goes out, "Refused"
         after a refusal, "Released" once a lock's last descriptor is closed.
  MODE:  grant (hand out the lock), refuse (answer AccessDenied, as logind
         does for a session that may not block sleep), absent (the bus has
         no login manager on it).

Prints the bus's address as its first line once it is ready; ends with its
bus on SIGTERM."""
import os
import sys

import dbus
import dbus.service
from gi.repository import GLib

# The source tree stays as it is checked out: no compiled module beside it.
sys.dont_write_bytecode = True
from private_bus import call_log, serve_on_private_bus  # noqa: E402

SERVICE = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"

calls_path, mode = sys.argv[1], sys.argv[2]
called = call_log(calls_path)


def on_hang_up(fd, condition):
    called("Released")
    os.close(fd)
    return False


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, how):
        called("Inhibit " + "|".join([what, who, why, how]))
        if mode == "refuse":
            called("Refused")
            raise dbus.exceptions.DBusException("Permission denied", name="org.freedesktop.DBus.Error.AccessDenied")
        reading, writing = os.pipe()
        GLib.io_add_watch(reading, GLib.IO_HUP | GLib.IO_ERR, on_hang_up)
        lock = dbus.types.UnixFd(writing)  # a copy of its own goes out
        os.close(writing)
        return lock


def publish(bus):
    if mode == "absent":
        return None
    name = dbus.service.BusName(SERVICE, bus)
    Manager(bus, "/org/freedesktop/login1")
    return name


serve_on_private_bus(publish)
