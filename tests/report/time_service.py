#!/usr/bin/python3
"""A stand-in for systemd's time service on a bus of the test's own.

Usage: time_service.py BUS_ADDRESS yes|no  -- answers NTPSynchronized with yes or no.
Prints "ready" once it owns its name."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
synchronised = dbus.Boolean(sys.argv[2] == "yes")


class TimeDate(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != "org.freedesktop.timedate1" or name != "NTPSynchronized":
            raise dbus.exceptions.DBusException("no such property",
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        return synchronised


TimeDate(bus, "/org/freedesktop/timedate1")
name = dbus.service.BusName("org.freedesktop.timedate1", bus)
print("ready", flush=True)
GLib.MainLoop().run()
