"""The simulator's state: the devices in the air, the BlueZ stand-in, pacing,
advertising while discovery runs, and the processes it started."""

import json
import os
import traceback

from gi.repository import GLib

from .monitor import Monitor, normalise_address
from .tio import Pacing, TioSession


class Simulator:
    def __init__(self, folder, options):
        self.folder = folder
        self.power_refused = options.refuse_power
        self.power_stays_off = options.power_stays_off
        self.pacing = options.pace or Pacing()
        self.advert_interval_ms = options.advert_interval
        self.rerecord_after_ms = int(getattr(options, 'rerecord_after', 0) * 1000)
        self.connect_delay_ms = 20
        self.resolve_delay_ms = 20
        self.monitors = {}
        self.children = set()
        self.bluez = None
        self._advert_source = None

    def attach_bluez(self, bluez):
        self.bluez = bluez

    # --- devices --------------------------------------------------------
    def add_device(self, props):
        if 'address' not in props:
            raise ValueError('a device needs an "address"')
        monitor = Monitor(self, props)
        if monitor.address in self.monitors:
            raise ValueError('device %s exists already' % monitor.address)
        if self.bluez is not None and monitor.adapter not in self.bluez.adapters:
            raise ValueError('no adapter %s' % monitor.adapter)
        self.monitors[monitor.address] = monitor
        # BlueZ keeps devices it has seen before; "known": false makes it wait for discovery.
        if self.bluez is not None and props.get('known', True):
            self.bluez.add_device(monitor)
        if self.bluez is not None and monitor.advertise and self.bluez.is_discovering(monitor.adapter):
            self.bluez.add_device(monitor)
        return monitor

    def monitor(self, address):
        monitor = self.monitors.get(normalise_address(address))
        if monitor is None:
            raise KeyError('no device %s' % address)
        return monitor

    def remove_device(self, address):
        monitor = self.monitor(address)
        if self.bluez is not None:
            self.bluez.remove_device(monitor)
        self.close_session(monitor)
        del self.monitors[monitor.address]

    def load_monitors(self, path, blob_dir=None):
        with open(path, encoding='utf-8') as f:
            entries = json.load(f)
        base = blob_dir or os.path.dirname(os.path.abspath(path))
        for entry in entries:
            props = dict(entry)
            for key, blob in (('recordDataFile', 'recordData'), ('recordHdrFile', 'recordHdr')):
                if key in props:
                    with open(os.path.join(base, props.pop(key)), 'rb') as f:
                        props[blob] = f.read()
            self.add_device(props)

    # --- connections ----------------------------------------------------
    def open_session(self, monitor):
        self.close_session(monitor)
        if not monitor.is_monitor or self.bluez is None:
            return
        bluez = self.bluez

        def notify(value):
            char = bluez.characteristic(monitor, 'data_out')
            if char is not None:
                char.emit_value(value)

        def indicate(value):
            char = bluez.characteristic(monitor, 'tr_credits')
            if char is not None:
                char.emit_value(value)

        def drop_link():
            if monitor.obj is not None:
                bluez.disconnect(monitor.obj)

        monitor.session = TioSession(monitor, notify, indicate, drop_link)

    def close_session(self, monitor):
        if monitor.session is not None:
            monitor.session.close()
            monitor.session = None

    def drop_link(self, monitor):
        if self.bluez is not None and monitor.obj is not None:
            self.bluez.disconnect(monitor.obj)

    # --- advertising ----------------------------------------------------
    def discovery_changed(self):
        active = self.bluez is not None and any(self.bluez.is_discovering(n) for n in self.bluez.adapters)
        if active and self._advert_source is None:
            GLib.idle_add(self._advert_tick)
            self._advert_source = GLib.timeout_add(self.advert_interval_ms, self._advert_tick_repeating)
        elif not active and self._advert_source is not None:
            GLib.source_remove(self._advert_source)
            self._advert_source = None

    def _advert_tick_repeating(self):
        try:
            self._advert_tick()
        except Exception:  # noqa: BLE001 - one bad device must not end advertising for all
            traceback.print_exc()
        return True

    def _advert_tick(self):
        for monitor in list(self.monitors.values()):
            self.advertise_once(monitor)
        return False

    def advertise_once(self, monitor):
        """One advertisement heard while the device's adapter discovers."""
        bluez = self.bluez
        if bluez is None or not monitor.advertise or monitor.connected:
            return
        if not bluez.is_discovering(monitor.adapter):
            return
        if monitor.obj is None:
            bluez.add_device(monitor)
        else:
            bluez.update_rssi(monitor)

    def shutdown(self):
        for monitor in self.monitors.values():
            self.close_session(monitor)
        for proc in list(self.children):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.children.clear()
