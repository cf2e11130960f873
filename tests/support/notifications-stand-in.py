#!/usr/bin/python3
"""A stand-in for the desktop's notification server
(org.freedesktop.Notifications) on a private session bus of its own, for the
session agent's tests: it shows nothing, writes every call it gets to a log
(one JSON object a line, "at" the seconds since boot) and presses a button of a notice when its settings
say so, as a user would.

Settings (a JSON file read anew at every call, so that a test may change
them on the way): capabilities (the list GetCapabilities answers; default
["actions", "body"]), press (a map from an action's key to the delay in
milliseconds after which the stand-in presses it on a notice that offers it;
each key is pressed once, on the first such notice), metered (with
--network-bus ADDRESS: the NetworkManager Metered value the stand-in serves
on that bus, the system bus of the test).

Prints the session bus's address as its first line once the name is taken;
ends with its bus on SIGTERM."""
import json
import os
import sys
import time

import dbus
import dbus.service
from gi.repository import GLib

# The source tree stays as it is checked out: no compiled module beside it.
sys.dont_write_bytecode = True
from private_bus import serve_on_private_bus  # noqa: E402

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
NETWORK = "org.freedesktop.NetworkManager"
NETWORK_PATH = "/org/freedesktop/NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"

settings_path, calls_path = sys.argv[1], sys.argv[2]
network_bus = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--network-bus" else None


def settings():
    try:
        with open(settings_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def called(entry):
    # Seconds since boot, as /proc/uptime counts them (for the benchmarks).
    entry["at"] = round(time.clock_gettime(time.CLOCK_BOOTTIME), 3)
    with open(calls_path, "a") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def plain(value):
    """dbus values as JSON's."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, dbus.Array)):
        return [plain(v) for v in value]
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.pressed = set()

    @dbus.service.method(SERVICE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        called({"method": "GetCapabilities"})
        return dbus.Array(settings().get("capabilities", ["actions", "body"]), signature="s")

    @dbus.service.method(SERVICE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "fenrow tests", "1", "1.2")

    @dbus.service.method(SERVICE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces, icon, summary, body, actions, hints, timeout):
        notice = replaces if replaces != 0 else self.next_id
        if replaces == 0:
            self.next_id += 1
        called({"method": "Notify", "id": notice, "replaces": int(replaces), "app": str(app_name),
                "summary": str(summary), "body": str(body), "actions": plain(actions), "hints": plain(hints),
                "timeout": int(timeout)})
        keys = [str(k) for k in actions[0::2]]
        for key, delay in settings().get("press", {}).items():
            if key in keys and key not in self.pressed:
                self.pressed.add(key)
                GLib.timeout_add(int(delay), self.press, notice, key)
        return dbus.UInt32(notice)

    @dbus.service.method(SERVICE, in_signature="u", out_signature="")
    def CloseNotification(self, notice):
        called({"method": "CloseNotification", "id": int(notice)})
        self.NotificationClosed(notice, 3)

    def press(self, notice, key):
        called({"method": "pressed", "id": int(notice), "key": key})
        self.ActionInvoked(notice, key)
        # As servers do after a button: the notice goes.
        self.NotificationClosed(notice, 2)
        return False

    @dbus.service.signal(SERVICE, signature="us")
    def ActionInvoked(self, notice, key):
        pass

    @dbus.service.signal(SERVICE, signature="uu")
    def NotificationClosed(self, notice, reason):
        pass


class Network(dbus.service.Object):
    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        called({"method": "NetworkManager.Get", "name": str(name)})
        if interface == NETWORK and name == "Metered":
            return dbus.UInt32(settings().get("metered", 0))
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")


def publish(bus):
    name = dbus.service.BusName(SERVICE, bus)
    Notifications(bus)
    network_name = None
    if network_bus:
        system = dbus.bus.BusConnection(network_bus)
        network_name = dbus.service.BusName(NETWORK, system)
        Network(system, NETWORK_PATH)
    return name, network_name


# The socket where the user's own temporary files go (a guest's /tmp may
# take no file modes).
serve_on_private_bus(publish, listen="unix:tmpdir=" + os.environ.get("TMPDIR", "/tmp"))
