#!/usr/bin/python3
"""Starts a private D-Bus bus with a simulated BlueZ and fetal monitors.

Prints one line "BRIVANE_SIM_BUS=<address>" on standard output once everything
is ready, then runs until SIGTERM/SIGINT, until its standard input (when that is
a pipe) closes, or until the control object's Quit. On the way out it stops the
dbus-daemon and every sx it started, and removes its private folder.
See sim/README.md for the options and the control interface.
"""

import argparse
import os
import shutil
import signal
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
from gi.repository import GLib  # noqa: E402

from brivanesim.busdaemon import BusDaemon  # noqa: E402
from brivanesim.tio import Pacing  # noqa: E402
from brivanesim.simulator import Simulator  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(description='BlueZ and monitor simulator on a private D-Bus bus')
    parser.add_argument('--no-bluez', action='store_true', help='bus without org.bluez')
    parser.add_argument('--no-adapter', action='store_true', help='org.bluez without any adapter')
    parser.add_argument('--adapters', default='hci0', help='comma-separated adapter names (default hci0)')
    parser.add_argument('--unpowered', action='store_true', help='adapters start with Powered false')
    parser.add_argument('--refuse-power', action='store_true', help='writing Powered true fails (kill switch)')
    parser.add_argument('--power-stays-off', action='store_true',
                        help='writing Powered true is accepted but Powered stays false')
    parser.add_argument('--monitors', metavar='FILE.json', help='devices to create at start')
    parser.add_argument('--blob-dir', metavar='DIR',
                        help='folder of the record files named in --monitors (default: beside the JSON file)')
    parser.add_argument('--pace', metavar='PAYLOAD,PER_INTERVAL,INTERVAL_MS', type=Pacing.parse,
                        help='pace notifications like a BLE link (off by default)')
    parser.add_argument('--advert-interval', metavar='MS', type=int, default=500,
                        help='advertisement (RSSI report) period while discovering (default 500)')
    parser.add_argument('--rerecord-after', metavar='SECONDS', type=float, default=0,
                        help='an erased monitor records a new record this long after the erase (default never)')
    parser.add_argument('--log', metavar='FILE', default=os.devnull, help='mock call log (default none)')
    return parser.parse_args(argv)


def main(argv):
    options = parse_args(argv)
    folder = tempfile.mkdtemp(prefix='brivane-sim-')
    if len(folder) > 70:
        # A unix socket path has room for 107 bytes; the daemon adds ~20.
        os.rmdir(folder)
        folder = tempfile.mkdtemp(prefix='brivane-sim-', dir='/tmp')
    daemon = BusDaemon(folder)
    loop = GLib.MainLoop()
    sim = None
    try:
        address = daemon.start()
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        sim = Simulator(folder, options)
        if not options.no_bluez:
            from brivanesim.bluez import BluezMock
            adapters = [] if options.no_adapter else [a for a in options.adapters.split(',') if a]
            sim.attach_bluez(BluezMock(sim, bus, adapters, not options.unpowered, options.log))
        from brivanesim.control import Control
        control = Control(bus, sim, loop.quit)
        if options.monitors:
            sim.load_monitors(options.monitors, options.blob_dir)

        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, lambda *_: (loop.quit(), False)[1])
        mode = os.fstat(0).st_mode
        if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
            def stdin_event(fd, _condition):
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b''
                if not data:
                    loop.quit()
                    return False
                return True
            GLib.io_add_watch(0, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, stdin_event)
        bus.add_signal_receiver(lambda *_: loop.quit(), signal_name='Disconnected',
                                dbus_interface='org.freedesktop.DBus.Local',
                                path='/org/freedesktop/DBus/Local')
        bus.set_exit_on_disconnect(False)

        sys.stdout.write('BRIVANE_SIM_BUS=%s\n' % address)
        sys.stdout.flush()
        loop.run()
        del control
        return 0
    finally:
        if sim is not None:
            sim.shutdown()
        daemon.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
