"""What the stand-ins for the desktop's bus services share: a private bus of
their own (a session-kind dbus-daemon, so that no test reaches the real
services), a log of the calls they get, and a life until SIGTERM."""
import signal
import subprocess

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def call_log(path):
    """A function that appends what it is given to the file at path, one
    line each (the test reads the calls there)."""
    def called(what):
        with open(path, "a") as f:
            f.write(what + "\n")
    return called


def serve_on_private_bus(publish, listen=None):
    """Starts a bus of its own (listening at listen, a D-Bus address, when
    given), lets publish(bus) put the service on it (what publish returns,
    the bus names it took, is held while the service runs), prints the bus's
    address as the first line once it is ready, and serves until SIGTERM;
    then ends the bus."""
    command = ["dbus-daemon", "--session", "--nofork", "--print-address=1"]
    if listen is not None:
        command.append("--address=" + listen)
    daemon = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    address = daemon.stdout.readline().strip()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    held = publish(bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print(address, flush=True)
    loop.run()
    del held
    daemon.terminate()
    daemon.wait()
