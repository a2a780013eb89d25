"""A host of the simulator's own: starts the launcher and talks to the simulated
BlueZ and monitors over D-Bus as the program does, without any of its code."""

import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, '..', 'brivane_sim.py')
sys.path.insert(0, os.path.join(HERE, '..'))

PROPS = 'org.freedesktop.DBus.Properties'
DEVICE = 'org.bluez.Device1'
ADAPTER = 'org.bluez.Adapter1'
CHAR = 'org.bluez.GattCharacteristic1'
SERVICE = 'org.bluez.GattService1'
TIO_SERVICE = '0000fefb-0000-1000-8000-00805f9b34fb'
TIO_UUIDS = {
    '00000001-0000-1000-8000-008025000000': 'tr',
    '00000002-0000-1000-8000-008025000000': 'rc',
    '00000003-0000-1000-8000-008025000000': 'rc_credits',
    '00000004-0000-1000-8000-008025000000': 'tr_credits',
}

OK, LINK_ERROR, TIMEOUT = 0, 1, 2
STX, EOT, ACK, NAK, CAN = 0x02, 0x04, 0x06, 0x15, 0x18

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)


def pump(seconds=0.0):
    """Runs the main context for a while so signals are delivered."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        ctx.iteration(False) or time.sleep(0.0005)


def wait_until(predicate, timeout=10.0):
    ctx = GLib.MainContext.default()
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        if not ctx.iteration(False):
            time.sleep(0.0005)
    return True


class SimProcess:
    def __init__(self, *options, env=None):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(['/usr/bin/python3', LAUNCHER, *options],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().strip()
        self.startup_seconds = time.monotonic() - self.started
        if not line.startswith('BRIVANE_SIM_BUS='):
            self.stop()
            raise RuntimeError('simulator did not start')
        self.address = line.split('=', 1)[1]
        self.bus = dbus.bus.BusConnection(self.address)
        self.control = dbus.Interface(self.bus.get_object('org.kavrelo.BrivaneSim', '/org/kavrelo/BrivaneSim'),
                                      'org.kavrelo.BrivaneSim.Control')

    def children(self):
        pids = []
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    with open('/proc/%s/stat' % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                fields = stat[stat.rindex(')') + 2:].split()
                if int(fields[1]) == self.proc.pid:
                    pids.append(int(entry))
        return pids

    def state(self, address):
        state = self.control.GetDeviceState(address)
        out = {}
        for k, v in state.items():
            if isinstance(v, dbus.Array) and v.signature == 'y':
                out[str(k)] = bytes(v)
            elif isinstance(v, dbus.Array):
                out[str(k)] = [str(x) for x in v]
            elif isinstance(v, dbus.Boolean):
                out[str(k)] = bool(v)
            elif isinstance(v, (dbus.Int32, dbus.Int16)):
                out[str(k)] = int(v)
            else:
                out[str(k)] = str(v)
        return out

    def stop(self):
        try:
            self.bus.close()
        except Exception:  # noqa: BLE001 - closing is best effort
            pass
        self.proc.stdin.close()
        if self.proc.poll() is None:
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                self.proc.wait(5)
        self.proc.stdout.close()


def device_path(address, adapter='hci0'):
    return '/org/bluez/%s/dev_%s' % (adapter, address.replace(':', '_'))


class TioHost:
    """The host side of one TIO link: credits, frames and an XMODEM-1K receiver."""

    def __init__(self, bus, address, adapter='hci0'):
        self.bus = bus
        self.address = address
        self.path = device_path(address, adapter)
        self.chars = {}
        self.ring = bytearray()
        self.rc_credits = 0
        self.tr_credits = 0
        self.disconnected = False
        self.link_failed = False
        self.events = []
        self._match = bus.add_signal_receiver(self._on_changed, signal_name='PropertiesChanged',
                                              dbus_interface=PROPS, bus_name='org.bluez', path_keyword='path')

    def close_subscription(self):
        self._match.remove()

    def _on_changed(self, interface, changed, invalidated, path=None):
        if interface == DEVICE and path == self.path and 'Connected' in changed and not changed['Connected']:
            self.disconnected = True
        elif interface == CHAR and 'Value' in changed:
            value = bytes(changed['Value'])
            if path == self.chars.get('rc'):
                self.ring.extend(value)
                self.rc_credits -= 1
            elif path == self.chars.get('tr_credits') and value:
                self.tr_credits += value[0]

    def proxy(self, path):
        # Without introspection: the hot path of a transfer makes one call per chunk.
        return self.bus.get_object('org.bluez', path, introspect=False)

    def device(self):
        return dbus.Interface(self.proxy(self.path), DEVICE)

    def prop(self, name):
        return self.proxy(self.path).Get(DEVICE, name, dbus_interface=PROPS)

    def connect(self, resolve_timeout=10):
        self.device().Connect(timeout=10)
        if not wait_until(lambda: bool(self.prop('ServicesResolved')) or self.disconnected, resolve_timeout):
            return False
        if self.disconnected:
            return False
        if not self.discover():
            return False
        self.char(self.chars['tr_credits']).StartNotify()
        self.char(self.chars['rc']).StartNotify()
        self.rc_credits = 128
        self.write(self.chars['rc_credits'], b'\x80', True)
        return True

    def discover(self):
        objects = dbus.Interface(self.bus.get_object('org.bluez', '/'),
                                 'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
        service = None
        for path in sorted(objects):
            ifaces = objects[path]
            if str(path).startswith(self.path + '/') and SERVICE in ifaces \
                    and str(ifaces[SERVICE]['UUID']).lower() == TIO_SERVICE:
                service = str(path)
                break
        if service is None:
            return False
        for path in sorted(objects):
            ifaces = objects[path]
            if str(path).startswith(service + '/') and CHAR in ifaces:
                role = TIO_UUIDS.get(str(ifaces[CHAR]['UUID']).lower())
                if role:
                    self.chars[role] = str(path)
        return len(self.chars) == 4

    def char(self, path):
        return dbus.Interface(self.proxy(path), CHAR)

    def write(self, path, data, with_response):
        self.char(path).WriteValue(dbus.ByteArray(data), {'type': 'request' if with_response else 'command'},
                                   signature='aya{sv}')

    def disconnect(self):
        for role in ('rc', 'tr_credits'):
            if role in self.chars:
                try:
                    self.char(self.chars[role]).StopNotify()
                except dbus.DBusException:
                    pass
        try:
            if bool(self.prop('Connected')):
                self.device().Disconnect()
        except dbus.DBusException:
            pass
        self.chars = {}

    # --- byte layer -----------------------------------------------------
    def read_bytes(self, want, timeout_ms):
        out = bytearray()
        last = time.monotonic()
        while True:
            if self.ring:
                take = min(want - len(out), len(self.ring))
                out.extend(self.ring[:take])
                del self.ring[:take]
                last = time.monotonic()
            if len(out) >= want:
                return bytes(out), OK
            if (time.monotonic() - last) * 1000 > timeout_ms:
                return bytes(out), TIMEOUT
            if self.link_failed or self.disconnected:
                return bytes(out), LINK_ERROR
            if self.rc_credits <= 29:
                grant = (128 - self.rc_credits) & 0xFF
                try:
                    self.write(self.chars['rc_credits'], bytes([grant]), True)
                except dbus.DBusException:
                    self.link_failed = True
                    return b'', LINK_ERROR
                self.rc_credits += grant
            pump(0.001)

    def write_bytes(self, data, timeout_ms=2000):
        start = time.monotonic()
        i = 0
        while i < len(data):
            if (time.monotonic() - start) * 1000 > timeout_ms:
                return TIMEOUT
            if self.link_failed or self.disconnected:
                return LINK_ERROR
            if self.tr_credits > 0:
                chunk = data[i:i + 20]
                try:
                    self.write(self.chars['tr'], chunk, False)
                except dbus.DBusException:
                    self.link_failed = True
                    return LINK_ERROR
                self.tr_credits -= 1
                i += len(chunk)
            else:
                pump(0.002)
        return OK

    def drain(self, quiet_ms):
        while self.read_bytes(1, quiet_ms)[1] == OK:
            pass

    # --- frames ---------------------------------------------------------
    def send_command(self, command):
        return self.write_bytes(b'\r\n' + command.encode('cp1251') + b'\x0b\x0c')

    def read_reply(self, timeout_ms=2000):
        while True:
            b, status = self.read_bytes(1, timeout_ms)
            if status != OK:
                return status, ''
            if b == b'\r':
                b, status = self.read_bytes(1, timeout_ms)
                if status != OK:
                    return status, ''
                if b == b'\n':
                    break
        body = bytearray()
        while True:
            b, status = self.read_bytes(1, timeout_ms)
            if status != OK:
                return status, ''
            if b == b'\x0b':
                break
            body.extend(b)
        b, status = self.read_bytes(1, timeout_ms)
        if status != OK:
            return status, ''
        return (OK if b == b'\x0c' else 1), body.decode('cp1251')

    def transact(self, command):
        self.drain(0)
        status = self.send_command(command)
        if status != OK:
            return status, ''
        return self.read_reply()

    # --- XMODEM-1K receiver ---------------------------------------------
    def xmodem_receive(self, limit=400000):
        """Returns (data, status, stats); status 0 complete, 1 failed, 2 cancelled."""
        stats = {'naks': 0, 'repeats': 0, 'blocks': 0}
        self.drain(250)
        header = None
        for _ in range(6):
            self.write_bytes(b'C', 1000)
            b, status = self.read_bytes(1, 1500)
            if status == OK and b[0] == STX:
                header = STX
                break
            if status == LINK_ERROR:
                return b'', 1, stats
            self.drain(500)
        if header is None:
            return b'', 1, stats
        data = bytearray()
        expected = 1
        errors = 0
        while True:
            if header == STX:
                block, status = self.read_bytes(1028, 250)
                if status == LINK_ERROR:
                    return bytes(data), 1, stats
                good = status == OK and (block[0] + block[1]) & 0xFF == 0xFF
                if good:
                    from brivanesim.records import crc16_xmodem
                    good = crc16_xmodem(block[2:1026]) == (block[1026] << 8 | block[1027])
                if good:
                    if block[0] == expected:
                        if len(data) + 1024 > limit:
                            return bytes(data), 1, stats
                        data.extend(block[2:1026])
                        stats['blocks'] += 1
                        expected = (expected + 1) & 0xFF
                    elif block[0] == (expected - 1) & 0xFF:
                        stats['repeats'] += 1
                    else:
                        return bytes(data), 1, stats
                    self.write_bytes(bytes([ACK]), 1000)
                    errors = 0
                else:
                    errors += 1
                    stats['naks'] += 1
                    self.drain(500)
                    self.write_bytes(bytes([NAK]), 1000)
            elif header == EOT:
                self.write_bytes(bytes([ACK]), 1000)
                return bytes(data), 0, stats
            elif header == CAN:
                self.write_bytes(bytes([ACK]), 1000)
                return bytes(data), 2, stats
            else:
                errors += 1
                stats['naks'] += 1
                self.drain(500)
                self.write_bytes(bytes([NAK]), 1000)
            if errors > 9:
                return bytes(data), 1, stats
            b, status = self.read_bytes(1, 250)
            if status == LINK_ERROR:
                return bytes(data), 1, stats
            if status == TIMEOUT:
                errors += 1
                stats['naks'] += 1
                self.drain(500)
                self.write_bytes(bytes([NAK]), 1000)
                header = None
                continue
            header = b[0]
