"""The control object tests use to set the scene and read what the host did."""

import time

import dbus
import dbus.service

from .monitor import FAULTS
from .tio import Pacing

BUS_NAME = 'org.kavrelo.BrivaneSim'
PATH = '/org/kavrelo/BrivaneSim'
IFACE = 'org.kavrelo.BrivaneSim.Control'


def control_error(kind, message):
    return dbus.exceptions.DBusException(message, name='org.kavrelo.BrivaneSim.Error.' + kind)


def plain(value):
    """D-Bus values to plain Python values (byte arrays to bytes)."""
    if isinstance(value, (dbus.ByteArray, bytes)):
        return bytes(value)
    if isinstance(value, dbus.Array):
        if value.signature == 'y':
            return bytes(value)
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def to_dbus(value):
    if isinstance(value, bool):
        return dbus.Boolean(value)
    if isinstance(value, bytes):
        return dbus.ByteArray(value)
    if isinstance(value, int):
        return dbus.Int32(value)
    if isinstance(value, list):
        return dbus.Array([str(v) for v in value], signature='s')
    return value


class Control(dbus.service.Object):
    def __init__(self, bus, sim, quit_callback):
        # python-dbusmock routes every method lookup through a per-object table first.
        self.methods = {}
        self.bus_name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
        dbus.service.Object.__init__(self, bus, PATH)
        self.sim = sim
        self.quit_callback = quit_callback

    def _monitor(self, address):
        try:
            return self.sim.monitor(address)
        except KeyError as e:
            raise control_error('NoSuchDevice', str(e)) from e

    def _session(self, address):
        monitor = self._monitor(address)
        if monitor.session is None:
            raise control_error('NotConnected', 'device %s has no open TIO link' % monitor.address)
        return monitor.session

    @dbus.service.method(IFACE, in_signature='a{sv}', out_signature='')
    def AddDevice(self, props):
        try:
            self.sim.add_device(plain(props))
        except (ValueError, TypeError) as e:
            raise control_error('InvalidArgs', str(e)) from e

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def RemoveDevice(self, address):
        self._monitor(address)
        self.sim.remove_device(address)

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def ListDevices(self):
        return dbus.Array(sorted(self.sim.monitors), signature='s')

    @dbus.service.method(IFACE, in_signature='si', out_signature='')
    def SetRssi(self, address, rssi):
        monitor = self._monitor(address)
        monitor.rssi = int(rssi)
        monitor.motion = None
        self.sim.advertise_once(monitor)

    @dbus.service.method(IFACE, in_signature='siid', out_signature='')
    def SetRssiMotion(self, address, low, high, period_seconds):
        monitor = self._monitor(address)
        monitor.motion = (int(low), int(high), float(period_seconds), time.monotonic())

    @dbus.service.method(IFACE, in_signature='sb', out_signature='')
    def SetAdvertising(self, address, on):
        monitor = self._monitor(address)
        monitor.advertise = bool(on)
        if on:
            self.sim.advertise_once(monitor)

    @dbus.service.method(IFACE, in_signature='sa{sv}', out_signature='')
    def EmitRawDeviceProperties(self, path, changed):
        if self.sim.bluez is None:
            raise control_error('NoBluez', 'the bus has no org.bluez')
        self.sim.bluez.emit_changed(str(path), 'org.bluez.Device1', changed)

    @dbus.service.method(IFACE, in_signature='sa{sa{sv}}', out_signature='')
    def EmitRawInterfacesAdded(self, path, interfaces):
        if self.sim.bluez is None:
            raise control_error('NoBluez', 'the bus has no org.bluez')
        self.sim.bluez.emit_added(str(path), interfaces)

    @dbus.service.method(IFACE, in_signature='ssb', out_signature='')
    def SetFault(self, address, fault, on):
        monitor = self._monitor(address)
        fault = str(fault)
        if fault not in FAULTS:
            raise control_error('InvalidArgs', 'unknown fault %s; known: %s' % (fault, ', '.join(FAULTS)))
        if on:
            monitor.faults.add(fault)
        else:
            monitor.faults.discard(fault)
            if fault == 'noCredits' and monitor.session is not None:
                monitor.session.top_up_tx_credits()

    @dbus.service.method(IFACE, in_signature='si', out_signature='')
    def SetReplyDelay(self, address, delay_ms):
        self._monitor(address).reply_delay_ms = max(0, int(delay_ms))

    @dbus.service.method(IFACE, in_signature='sayay', out_signature='')
    def SetRecord(self, address, record_data, record_hdr):
        monitor = self._monitor(address)
        monitor.record_data = bytes(record_data)
        monitor.record_hdr = bytes(record_hdr)
        monitor.erased = False

    @dbus.service.method(IFACE, in_signature='b', out_signature='')
    def SetPowerRefused(self, refused):
        self.sim.power_refused = bool(refused)

    @dbus.service.method(IFACE, in_signature='iid', out_signature='')
    def SetPacing(self, payload, per_interval, interval_ms):
        self.sim.pacing = Pacing(payload, per_interval, interval_ms)

    @dbus.service.method(IFACE, in_signature='s', out_signature='a{sv}')
    def GetDeviceState(self, address):
        state = self._monitor(address).state()
        return dbus.Dictionary({k: to_dbus(v) for k, v in state.items()}, signature='sv')

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def ResetLogs(self, address):
        self._monitor(address).log.reset()

    @dbus.service.method(IFACE, in_signature='si', out_signature='')
    def GrantTxCredits(self, address, count):
        self._session(address).grant_tx_credits(count)

    @dbus.service.method(IFACE, in_signature='say', out_signature='')
    def SendBytes(self, address, data):
        self._session(address).send_bytes(bytes(data))

    @dbus.service.method(IFACE, in_signature='say', out_signature='')
    def SendNotification(self, address, value):
        self._session(address).send_notification(bytes(value))

    @dbus.service.method(IFACE, in_signature='sayi', out_signature='')
    def SendNotifications(self, address, value, count):
        if not 0 <= count <= 100000:
            raise control_error('InvalidArgs', 'count %d out of 0..100000' % count)
        self._session(address).send_notification(bytes(value), int(count))

    @dbus.service.method(IFACE, in_signature='say', out_signature='')
    def SendIndication(self, address, value):
        self._session(address).send_indication(bytes(value))

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def DisconnectDevice(self, address):
        self.sim.drop_link(self._monitor(address))

    @dbus.service.method(IFACE, in_signature='', out_signature='')
    def Quit(self):
        self.quit_callback()
