"""The simulator proved by a client of its own: D-Bus only, none of the program's code."""

import os
import shutil
import tempfile
import time
import unittest

import dbus

from simclient import (ADAPTER, CHAR, DEVICE, OK, PROPS, TIMEOUT, SimProcess, TioHost,
                       device_path, pump, wait_until)
from brivanesim import records

ADDRESS = '00:1A:2B:3C:4D:5E'
SERIAL = 'ABCD1234EFGH5678IJKL'


def monitor_props(address=ADDRESS, name='QVX-740 Test', seconds=300, fetuses=1, **extra):
    props = {'address': address, 'name': name, 'rssi': dbus.Int32(-55), 'serial': SERIAL,
             'label': 'Палата 1',
             'recordData': dbus.ByteArray(records.record_data(seconds=seconds, fetuses=fetuses, serial=SERIAL)),
             'recordHdr': dbus.ByteArray(records.analysis_header())}
    props.update(extra)
    return props


class SimTestCase(unittest.TestCase):
    options = ()

    def setUp(self):
        self.sim = SimProcess(*self.options)
        self.addCleanup(self.sim.stop)

    def adapter_props(self, adapter='hci0'):
        return self.sim.bus.get_object('org.bluez', '/org/bluez/' + adapter)

    def host(self, address=ADDRESS):
        host = TioHost(self.sim.bus, address)
        self.addCleanup(host.close_subscription)
        return host

    def connected_host(self, address=ADDRESS):
        host = self.host(address)
        self.assertTrue(host.connect())
        self.addCleanup(host.disconnect)
        return host

    def managed(self):
        return dbus.Interface(self.sim.bus.get_object('org.bluez', '/'),
                              'org.freedesktop.DBus.ObjectManager').GetManagedObjects()


class LifecycleTest(unittest.TestCase):
    def test_starts_fast_and_leaves_nothing_behind(self):
        sim = SimProcess()
        try:
            children = sim.children()
            self.assertTrue(children, 'the launcher runs its own dbus-daemon')
            sim.control.AddDevice(monitor_props())
            host = TioHost(sim.bus, ADDRESS)
            self.assertTrue(host.connect())
            host.send_command('READD')   # leaves an sx waiting for its receiver
            self.assertTrue(wait_until(lambda: len(sim.children()) > len(children), 10))
            children = sim.children()
        finally:
            sim.stop()
        for pid in children:
            self.assertFalse(os.path.exists('/proc/%d' % pid) and not _zombie(pid), pid)

    def test_sigterm_stops_everything(self):
        sim = SimProcess()
        children = sim.children()
        sim.proc.terminate()
        self.assertEqual(sim.proc.wait(10), 0)
        sim.stop()
        for pid in children:
            self.assertTrue(wait_until(lambda: not os.path.exists('/proc/%d' % pid) or _zombie(pid), 10))


def _zombie(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(')') + 2] == 'Z'


class StartupSwitchesTest(unittest.TestCase):
    def with_sim(self, *options):
        sim = SimProcess(*options)
        self.addCleanup(sim.stop)
        return sim

    def test_no_bluez(self):
        sim = self.with_sim('--no-bluez')
        self.assertFalse(sim.bus.name_has_owner('org.bluez'))

    def test_no_adapter(self):
        sim = self.with_sim('--no-adapter')
        objects = dbus.Interface(sim.bus.get_object('org.bluez', '/'),
                                 'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
        self.assertFalse([p for p, i in objects.items() if ADAPTER in i])

    def test_two_adapters(self):
        sim = self.with_sim('--adapters', 'hci0,hci1')
        objects = dbus.Interface(sim.bus.get_object('org.bluez', '/'),
                                 'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
        self.assertEqual(sorted(str(p) for p, i in objects.items() if ADAPTER in i),
                         ['/org/bluez/hci0', '/org/bluez/hci1'])

    def power_after_write(self, *options):
        sim = self.with_sim('--unpowered', *options)
        adapter = sim.bus.get_object('org.bluez', '/org/bluez/hci0')
        self.assertFalse(adapter.Get(ADAPTER, 'Powered', dbus_interface=PROPS))
        error = None
        try:
            adapter.Set(ADAPTER, 'Powered', dbus.Boolean(True, variant_level=1), dbus_interface=PROPS)
        except dbus.DBusException as e:
            error = e.get_dbus_name()
        return error, bool(adapter.Get(ADAPTER, 'Powered', dbus_interface=PROPS))

    def test_power_on_works(self):
        self.assertEqual(self.power_after_write(), (None, True))

    def test_power_refused(self):
        self.assertEqual(self.power_after_write('--refuse-power'), ('org.bluez.Error.Failed', False))

    def test_power_stays_off(self):
        self.assertEqual(self.power_after_write('--power-stays-off'), (None, False))

    def test_power_refused_at_run_time(self):
        sim = self.with_sim('--unpowered')
        sim.control.SetPowerRefused(True)
        adapter = sim.bus.get_object('org.bluez', '/org/bluez/hci0')
        with self.assertRaises(dbus.DBusException):
            adapter.Set(ADAPTER, 'Powered', dbus.Boolean(True, variant_level=1), dbus_interface=PROPS)

    def test_monitors_file(self):
        folder = os.environ.get('TMPDIR', '/tmp')
        base = os.path.join(folder, 'sim-monitors-%d' % os.getpid())
        with open(base + '.rec', 'wb') as f:
            f.write(records.record_data(seconds=30))
        with open(base + '.json', 'w', encoding='utf-8') as f:
            f.write('[{"address": "%s", "name": "OVELKA 1", "recordDataFile": "%s", "recordHdrFile": "%s"}]'
                    % (ADDRESS, os.path.basename(base) + '.rec', os.path.basename(base) + '.rec'))
        self.addCleanup(lambda: [os.unlink(base + s) for s in ('.rec', '.json')])
        sim = self.with_sim('--monitors', base + '.json')
        self.assertTrue(sim.state(ADDRESS)['hasRecord'])


class DiscoveryTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.added = []
        self.rssi = []
        self.sim.bus.add_signal_receiver(lambda path, ifaces: self.added.append(str(path)),
                                         signal_name='InterfacesAdded',
                                         dbus_interface='org.freedesktop.DBus.ObjectManager')
        self.sim.bus.add_signal_receiver(self.on_changed, signal_name='PropertiesChanged',
                                         dbus_interface=PROPS, path_keyword='path')

    def on_changed(self, interface, changed, invalidated, path=None):
        if interface == DEVICE and isinstance(changed.get('RSSI'), dbus.Int16):
            self.rssi.append((path, int(changed['RSSI'])))

    def start_discovery(self):
        adapter = dbus.Interface(self.adapter_props(), ADAPTER)
        adapter.SetDiscoveryFilter({'Transport': 'le', 'DuplicateData': True})
        adapter.StartDiscovery()
        return adapter

    def test_discovery_reports_devices_and_rssi(self):
        self.sim.control.AddDevice(monitor_props(known=False))
        self.sim.control.AddDevice({'address': '11:22:33:44:55:66', 'name': 'Phone', 'rssi': dbus.Int32(-70)})
        path = device_path(ADDRESS)
        self.assertNotIn(path, [str(p) for p in self.managed()])
        adapter = self.start_discovery()
        self.assertTrue(self.adapter_props().Get(ADAPTER, 'Discovering', dbus_interface=PROPS))
        self.assertTrue(wait_until(lambda: path in self.added, 5))
        self.assertTrue(wait_until(lambda: (path, -55) in self.rssi, 5))
        self.sim.control.SetRssi(ADDRESS, -85)
        self.assertTrue(wait_until(lambda: (path, -85) in self.rssi, 5))
        with self.assertRaises(dbus.DBusException) as ctx:
            adapter.StartDiscovery()
        self.assertEqual(ctx.exception.get_dbus_name(), 'org.bluez.Error.InProgress')
        adapter.StopDiscovery()
        self.assertFalse(self.adapter_props().Get(ADAPTER, 'Discovering', dbus_interface=PROPS))
        pump(0.2)   # reports sent before the reply
        count = len(self.rssi)
        pump(1.2)
        self.assertEqual(len(self.rssi), count, 'no reports without discovery')

    def test_removed_device_is_found_again(self):
        removed = []
        self.sim.bus.add_signal_receiver(lambda path, ifaces: removed.append(str(path)),
                                         signal_name='InterfacesRemoved',
                                         dbus_interface='org.freedesktop.DBus.ObjectManager')
        self.sim.control.AddDevice(monitor_props())
        adapter = self.start_discovery()
        path = device_path(ADDRESS)
        pump(0.1)
        self.added.clear()
        adapter.RemoveDevice(dbus.ObjectPath(path))
        self.assertTrue(wait_until(lambda: path in removed and path in self.added, 5))
        self.sim.control.SetAdvertising(ADDRESS, False)
        adapter.RemoveDevice(dbus.ObjectPath(path))
        self.added.clear()
        pump(1.2)
        self.assertNotIn(path, self.added)
        self.assertNotIn(path, [str(p) for p in self.managed()])
        with self.assertRaises(dbus.DBusException) as ctx:
            adapter.RemoveDevice(dbus.ObjectPath(path))
        self.assertEqual(ctx.exception.get_dbus_name(), 'org.bluez.Error.DoesNotExist')

    def test_rssi_motion(self):
        self.sim.control.AddDevice(monitor_props())
        self.sim.control.SetRssiMotion(ADDRESS, -95, -50, 2.0)
        self.start_discovery()
        self.assertTrue(wait_until(lambda: len({r for _, r in self.rssi}) >= 3, 10))

    def test_raw_device_properties(self):
        seen = []
        self.sim.bus.add_signal_receiver(
            lambda i, c, inv, path=None: seen.append((path, dict(c))) if path.endswith('dev_odd') else None,
            signal_name='PropertiesChanged', dbus_interface=PROPS, path_keyword='path')
        self.sim.control.EmitRawDeviceProperties('/org/bluez/hci0/dev_odd', {'RSSI': 'loud'})
        self.assertTrue(wait_until(lambda: seen, 5))
        self.assertEqual(seen[0], ('/org/bluez/hci0/dev_odd', {'RSSI': 'loud'}))
        self.assertIsInstance(seen[0][1]['RSSI'], dbus.String)

    def test_unpowered_adapter_refuses_discovery(self):
        self.adapter_props().Set(ADAPTER, 'Powered', dbus.Boolean(False, variant_level=1), dbus_interface=PROPS)
        with self.assertRaises(dbus.DBusException) as ctx:
            self.start_discovery()
        self.assertEqual(ctx.exception.get_dbus_name(), 'org.bluez.Error.NotReady')


class ConnectionTest(SimTestCase):
    def test_connect_resolves_tio_and_disconnect_removes_it(self):
        self.sim.control.AddDevice(monitor_props())
        host = self.host()
        self.assertTrue(host.connect())
        self.assertTrue(host.prop('Connected'))
        self.assertEqual(self.sim.state(ADDRESS)['creditBytesWritten'], b'\x80')
        self.assertTrue(wait_until(lambda: host.tr_credits == 32, 5))
        host.disconnect()
        self.assertFalse(host.prop('Connected'))
        self.assertFalse([p for p in self.managed() if str(p).startswith(device_path(ADDRESS) + '/')])

    def test_plain_device_has_no_tio(self):
        self.sim.control.AddDevice({'address': ADDRESS, 'name': 'Headphones'})
        host = self.host()
        self.assertFalse(host.connect())
        self.assertTrue(host.prop('ServicesResolved'))
        host.disconnect()

    def test_device_never_sends_more_than_granted(self):
        self.sim.control.AddDevice(monitor_props())
        host = self.host()
        self.assertTrue(host.connect())
        self.addCleanup(host.disconnect)
        self.sim.control.ResetLogs(ADDRESS)
        # Take back all but three of the 128 credits the link opened with.
        self.sim.control.SendBytes(ADDRESS, dbus.ByteArray(b'x' * 20 * 125))
        self.assertTrue(wait_until(lambda: len(host.ring) == 20 * 125, 10))
        host.ring.clear()
        self.sim.control.SendBytes(ADDRESS, dbus.ByteArray(b'y' * 100))
        pump(0.5)
        self.assertEqual(bytes(host.ring), b'y' * 60)
        host.write(host.chars['rc_credits'], b'\x01', True)
        self.assertTrue(wait_until(lambda: len(host.ring) == 80, 5))
        pump(0.3)
        self.assertEqual(len(host.ring), 80)
        state = self.sim.state(ADDRESS)
        self.assertEqual((state['notificationsSent'], state['rcCredits']), (129, 0))

    def test_write_type_must_fit_the_characteristic(self):
        self.sim.control.AddDevice(monitor_props())
        host = self.connected_host()
        with self.assertRaises(dbus.DBusException):
            host.write(host.chars['tr'], b'x', True)
        with self.assertRaises(dbus.DBusException):
            host.write(host.chars['rc_credits'], b'\x01', False)

    def test_gatt_faults(self):
        # fault, whether the TIO link opens
        cases = (
            ('upperCaseUuids', True),
            ('duplicateCharacteristic', True),
            ('missingCharacteristic', False),
            ('servicesNeverResolve', False),
        )
        self.sim.control.AddDevice(monitor_props())
        for fault, opens in cases:
            with self.subTest(fault=fault):
                self.sim.control.SetFault(ADDRESS, fault, True)
                host = self.host()
                self.assertEqual(host.connect(resolve_timeout=1), opens)
                if opens:
                    self.assertEqual(host.transact(''), (OK, 'ERR'))
                self.assertIn(fault, self.sim.state(ADDRESS)['faultsTriggered'])
                host.disconnect()
                self.sim.control.SetFault(ADDRESS, fault, False)

    def test_duplicate_characteristic_only_the_later_one_notifies(self):
        self.sim.control.AddDevice(monitor_props())
        self.sim.control.SetFault(ADDRESS, 'duplicateCharacteristic', True)
        host = self.host()
        self.assertTrue(host.connect())
        self.addCleanup(host.disconnect)
        rc = [str(p) for p, i in self.managed().items()
              if CHAR in i and str(i[CHAR]['UUID']) == '00000002-0000-1000-8000-008025000000']
        self.assertEqual(len(rc), 2)
        self.assertEqual(host.chars['rc'], max(rc))

    def test_connect_hangs_fault(self):
        self.sim.control.AddDevice(monitor_props())
        self.sim.control.SetFault(ADDRESS, 'connectHangs', True)
        with self.assertRaises(dbus.DBusException) as ctx:
            self.host().device().Connect(timeout=1)
        self.assertEqual(ctx.exception.get_dbus_name(), 'org.freedesktop.DBus.Error.NoReply')

    def test_connect_fails_fault(self):
        self.sim.control.AddDevice(monitor_props())
        self.sim.control.SetFault(ADDRESS, 'connectFails', True)
        with self.assertRaises(dbus.DBusException) as ctx:
            self.host().device().Connect(timeout=10)
        self.assertEqual(ctx.exception.get_dbus_name(), 'org.bluez.Error.Failed')
        self.assertIn('connectFails', self.sim.state(ADDRESS)['faultsTriggered'])


class ProtocolTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim.control.AddDevice(monitor_props())
        self.h = self.connected_host()

    def ask(self, command, frames):
        first = self.h.transact(command)
        replies = [first] + [self.h.read_reply() for _ in range(frames - 1)]
        return [text for status, text in replies if status == OK] if all(s == OK for s, _ in replies) else replies

    def test_every_command(self):
        self.assertEqual(self.ask('', 1), ['ERR'])
        self.assertEqual(self.ask('VER', 2)[1], 'OK')
        identity, ok = self.ask('READI', 2)
        self.assertEqual(ok, 'OK')
        self.assertGreaterEqual(len(identity), 39)
        serial = '-'.join(identity[a:a + 4] for a in (0, 5, 10, 15, 35))
        self.assertEqual(serial, 'ABCD-1234-EFGH-5678-IJKL')
        self.assertEqual(self.ask('GETPRM LABEL', 2), ['OK', 'Палата 1'])
        self.assertEqual(self.ask('SETPRM LABEL,Роды №2', 1), ['OK'])
        self.assertEqual(self.ask('GETPRM LABEL', 2), ['OK', 'Роды №2'])
        self.assertEqual(self.ask('SETPRM LABEL,', 1), ['OK'])
        self.assertEqual(self.ask('GETPRM LABEL', 2), ['OK', ''])
        self.assertEqual(self.ask('READYD', 1), ['YES'])
        for command in ('getRtcInitId', 'getRecordRtcInitId', 'getCurSecond', 'getRecordStartSecond'):
            number, ok = self.ask(command, 2)
            self.assertTrue(number.isdigit(), command)
            self.assertEqual(ok, 'OK')
        self.assertEqual(self.ask('CONNECT', 1), ['OK'])
        self.assertEqual(self.ask('POLL', 1), ['OK'])
        self.assertEqual(self.ask('NOSUCH', 1), ['ERR'])
        self.assertEqual(self.ask('ERASED', 2), ['OK', 'CLEAR'])
        self.assertEqual(self.ask('READYD', 1), ['NO'])
        self.assertEqual(self.ask('DISCON', 1), ['OK'])
        state = self.sim.state(ADDRESS)
        self.assertTrue(state['erased'])
        self.assertFalse(state['hasRecord'])
        self.assertEqual(state['commands'][:3], ['', 'VER', 'READI'])
        self.assertIn(b'\r\nSETPRM LABEL,\xd0\xee\xe4\xfb \xb92\x0b\x0c', state['bytesWritten'])
        self.assertEqual(state['trCreditViolations'], 0)

    def test_both_files_arrive_byte_for_byte(self):
        stored = self.sim.state(ADDRESS)
        self.assertEqual(self.ask('CONNECT', 1), ['OK'])
        record = bytes(records.record_data(seconds=300, serial=SERIAL))
        self.h.send_command('READD')
        data, status, stats = self.h.xmodem_receive()
        self.assertEqual(status, 0)
        self.assertEqual(len(data) % 1024, 0)
        self.assertEqual(data[:len(record)], record)
        self.assertEqual(set(data[len(record):]), {0x1A} if len(record) % 1024 else set())
        self.h.send_command('READ_RS_HDR')
        data, status, stats = self.h.xmodem_receive()
        self.assertEqual(status, 0)
        self.assertEqual(data, records.analysis_header())
        self.assertTrue(wait_until(lambda: self.sim.state(ADDRESS)['transfersFinished'] == 2, 10))
        state = self.sim.state(ADDRESS)
        self.assertTrue(stored['hasRecord'])
        self.assertEqual(state['trCreditViolations'], 0)
        self.assertLessEqual(state['notificationsSent'], state['rcCreditsGranted'])

    def test_no_record_answers_no_and_refuses_transfers(self):
        self.sim.control.SetRecord(ADDRESS, dbus.ByteArray(b''), dbus.ByteArray(b''))
        self.assertEqual(self.ask('READYD', 1), ['NO'])
        self.assertEqual(self.ask('READD', 1), ['ERR'])


class LingeringSenderTest(unittest.TestCase):
    """sx still exiting after the end of a file, as on a loaded machine: the
    monitor takes the host's next command at once all the same."""

    def setUp(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        wrapper = os.path.join(folder, 'sx')
        with open(wrapper, 'w') as f:
            f.write('#!/bin/sh\n%s "$@"\nstatus=$?\nsleep 1\nexit $status\n' % shutil.which('sx'))
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ.get('PATH', ''))
        self.sim = SimProcess(env=env)
        self.addCleanup(self.sim.stop)
        self.sim.control.AddDevice(monitor_props(seconds=60))
        self.h = TioHost(self.sim.bus, ADDRESS)
        self.addCleanup(self.h.close_subscription)
        self.assertTrue(self.h.connect())
        self.addCleanup(self.h.disconnect)

    def test_next_command_right_after_the_end_of_a_file(self):
        self.h.send_command('READD')
        data, status, stats = self.h.xmodem_receive()
        self.assertEqual(status, 0)
        self.h.send_command('READ_RS_HDR')
        data, status, stats = self.h.xmodem_receive()
        self.assertEqual(status, 0)
        self.assertEqual(data, records.analysis_header())
        self.assertTrue(wait_until(lambda: self.sim.state(ADDRESS)['transfersFinished'] == 2, 10))


class FaultTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.sim.control.AddDevice(monitor_props(seconds=120))
        self.h = self.connected_host()

    def fault(self, name):
        self.sim.control.SetFault(ADDRESS, name, True)

    def triggered(self):
        return self.sim.state(ADDRESS)['faultsTriggered']

    def test_refusals(self):
        # fault, command, the reply frames it gets instead
        cases = (
            ('refuseReadyd', 'READYD', ['NO']),
            ('refuseSetprm', 'SETPRM LABEL,x', ['ERR']),
            ('refuseReadi', 'READI', ['ERR']),
            ('shortReadi', 'READI', ['ABCD-1234-EFGH-5678 HW03 FW0217    IJK', 'OK']),
            ('refuseGetprm', 'GETPRM LABEL', ['ERR']),
            ('refuseCounters', 'getCurSecond', ['ERR']),
            ('probeNotErr', '', ['?']),
            ('refuseConnect', 'CONNECT', ['ERR']),
            ('refuseErase', 'ERASED', ['ERR']),
        )
        for fault, command, frames in cases:
            with self.subTest(fault=fault):
                self.fault(fault)
                got = [self.h.transact(command)] + [self.h.read_reply() for _ in frames[1:]]
                self.assertEqual(got, [(OK, f) for f in frames])
                self.assertIn(fault, self.triggered())
                self.sim.control.SetFault(ADDRESS, fault, False)
        state = self.sim.state(ADDRESS)
        self.assertEqual(state['label'], 'Палата 1')
        self.assertTrue(state['hasRecord'])

    def test_malformed_reply(self):
        self.fault('malformedReply')
        self.assertEqual(self.h.transact(''), (1, 'ERR'))

    def test_slow_replies(self):
        self.fault('slowReplies')
        self.sim.control.SetReplyDelay(ADDRESS, 3500)
        self.assertEqual(self.h.transact('POLL')[0], TIMEOUT)
        self.sim.control.SetFault(ADDRESS, 'slowReplies', False)
        self.assertTrue(wait_until(lambda: self.h.ring.endswith(b'\x0b\x0c'), 10))   # the late "OK"
        self.assertEqual(self.h.transact(''), (OK, 'ERR'))   # the stale "OK" was drained

    def test_flood_bytes(self):
        self.fault('floodBytes')
        self.h.send_command('POLL')
        data, status = self.h.read_bytes(20000, 2000)
        self.assertEqual(status, OK)
        self.assertNotIn(0x0B, data[2:])
        self.assertEqual(self.sim.state(ADDRESS)['trCreditViolations'], 0)

    def test_silent(self):
        self.fault('silent')
        self.assertEqual(self.h.transact('VER')[0], TIMEOUT)

    def test_no_credits(self):
        self.h.disconnect()
        self.fault('noCredits')
        host = self.connected_host()
        pump(0.3)
        self.assertEqual(host.tr_credits, 0)
        self.assertEqual(host.send_command('VER'), TIMEOUT)
        self.assertEqual(self.sim.state(ADDRESS)['bytesWritten'], b'')
        self.sim.control.GrantTxCredits(ADDRESS, 2)
        self.assertTrue(wait_until(lambda: host.tr_credits == 2, 5))

    def receive_record(self):
        self.h.send_command('READD')
        return self.h.xmodem_receive()

    def test_bad_crc_block(self):
        self.fault('badCrcBlock')
        data, status, stats = self.receive_record()
        self.assertEqual(status, 0)
        self.assertGreaterEqual(stats['naks'], 1)   # more only when a loaded machine delays a block
        record = records.record_data(seconds=120, serial=SERIAL)
        self.assertEqual(data[:len(record)], record)
        self.assertIn('badCrcBlock', self.triggered())

    def test_lost_ack(self):
        self.fault('lostAck')
        data, status, stats = self.receive_record()
        self.assertEqual(status, 0)
        self.assertGreaterEqual(stats['repeats'], 1)
        record = records.record_data(seconds=120, serial=SERIAL)
        self.assertEqual(data[:len(record)], record)
        self.assertIn('lostAck', self.triggered())

    def test_disconnect_mid_transfer(self):
        self.fault('disconnectMidTransfer')
        data, status, stats = self.receive_record()
        self.assertEqual(status, 1)
        self.assertEqual(len(data), 1024)
        self.assertTrue(self.h.disconnected)
        self.assertFalse(self.sim.state(ADDRESS)['connected'])
        self.assertIn('disconnectMidTransfer', self.triggered())


class ControlTest(SimTestCase):
    def test_scene_setting_and_raw_traffic(self):
        self.sim.control.AddDevice(monitor_props())
        with self.assertRaises(dbus.DBusException):
            self.sim.control.AddDevice(monitor_props())
        with self.assertRaises(dbus.DBusException):
            self.sim.control.AddDevice(monitor_props(address='00:00:00:00:00:02', adapter='hci7'))
        with self.assertRaises(dbus.DBusException):
            self.sim.control.AddDevice({'name': 'QVX-740'})
        with self.assertRaises(dbus.DBusException):
            self.sim.control.SendBytes(ADDRESS, dbus.ByteArray(b'x'))   # no link yet
        self.assertEqual([str(a) for a in self.sim.control.ListDevices()], [ADDRESS])
        h = self.connected_host()
        self.sim.control.SendBytes(ADDRESS, dbus.ByteArray(b'\r\nOK\x0b\x0c'))
        self.assertEqual(h.read_reply(), (OK, 'OK'))
        credits = h.rc_credits
        self.sim.control.SendNotification(ADDRESS, dbus.ByteArray(b''))
        self.assertTrue(wait_until(lambda: h.rc_credits == credits - 1, 5))
        self.sim.control.SendNotifications(ADDRESS, dbus.ByteArray(b''), 133)   # beyond the credits
        self.assertTrue(wait_until(lambda: h.rc_credits == credits - 134, 5))
        self.assertEqual(self.sim.state(ADDRESS)['notificationsSent'], 134 + 1)   # and the "OK" frame
        tr = h.tr_credits
        self.sim.control.SendIndication(ADDRESS, dbus.ByteArray(b'\x05\x09\x09'))
        self.assertTrue(wait_until(lambda: h.tr_credits == tr + 5, 5))
        self.assertEqual(h.transact('POLL'), (OK, 'OK'))
        self.sim.control.ResetLogs(ADDRESS)
        state = self.sim.state(ADDRESS)
        self.assertEqual((state['commands'], state['bytesWritten'], state['notificationsSent']), ([], b'', 0))
        self.sim.control.DisconnectDevice(ADDRESS)
        self.assertTrue(wait_until(lambda: h.disconnected, 5))
        self.sim.control.RemoveDevice(ADDRESS)
        self.assertEqual(list(self.sim.control.ListDevices()), [])
        self.assertNotIn(device_path(ADDRESS), [str(p) for p in self.managed()])

    def test_quit_ends_the_launcher(self):
        self.sim.control.Quit()
        self.assertEqual(self.sim.proc.wait(10), 0)


class PacingTest(SimTestCase):
    def test_paced_notifications(self):
        self.sim.control.AddDevice(monitor_props())
        self.sim.control.SetPacing(10, 2, 10.0)
        h = self.connected_host()
        sizes = []
        rc_path = h.chars['rc']
        self.sim.bus.add_signal_receiver(
            lambda i, c, inv, path=None: sizes.append(len(c['Value'])) if path == rc_path and 'Value' in c else None,
            signal_name='PropertiesChanged', dbus_interface=PROPS, path_keyword='path')
        start = time.monotonic()
        self.assertEqual(h.transact('READI')[0], OK)
        elapsed = time.monotonic() - start
        self.assertTrue(sizes)
        self.assertLessEqual(max(sizes), 10)
        # 48 bytes in 10-byte notifications, two per 10 ms interval: at least 20 ms
        self.assertGreaterEqual(elapsed, 0.02)


if __name__ == '__main__':
    unittest.main()
