"""The BlueZ stand-in: python-dbusmock's bluez5 template for the object manager
and adapters, extended with power switches, discovery bookkeeping, devices that
connect and resolve the TIO GATT service, and notifications as PropertiesChanged.
"""

import dbus
import dbus.lowlevel
import dbus.service
from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.mockobject import DBusMockObject
from gi.repository import GLib

PROPERTIES_IFACE = 'org.freedesktop.DBus.Properties'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DESC_IFACE = 'org.bluez.GattDescriptor1'

TIO_SERVICE = '0000fefb-0000-1000-8000-00805f9b34fb'
TIO_DATA_TO_DEVICE = '00000001-0000-1000-8000-008025000000'
TIO_DATA_FROM_DEVICE = '00000002-0000-1000-8000-008025000000'
TIO_RC_CREDITS = '00000003-0000-1000-8000-008025000000'
TIO_TR_CREDITS = '00000004-0000-1000-8000-008025000000'
GAP_SERVICE = '00001800-0000-1000-8000-00805f9b34fb'
DEVICE_NAME_CHAR = '00002a00-0000-1000-8000-00805f9b34fb'
CCCD = '00002902-0000-1000-8000-00805f9b34fb'

# (uuid, flags, role) in handle order, as the monitor exposes them.
TIO_CHARACTERISTICS = (
    (TIO_DATA_TO_DEVICE, ['write-without-response'], 'data_in'),
    (TIO_DATA_FROM_DEVICE, ['notify'], 'data_out'),
    (TIO_RC_CREDITS, ['write'], 'rc_credits'),
    (TIO_TR_CREDITS, ['indicate'], 'tr_credits'),
)


def bluez_error(name, message):
    return dbus.exceptions.DBusException(message, name='org.bluez.Error.' + name)


def plain_typed(value):
    """The value without its variant wrapping, so introspection shows the real type."""
    if isinstance(value, dbus.Array):
        return dbus.Array(value, signature=value.signature)
    if isinstance(value, dbus.Dictionary):
        return dbus.Dictionary(value, signature=value.signature)
    return type(value)(value)


def device_path(adapter_path, address):
    return '%s/dev_%s' % (adapter_path, address.replace(':', '_').upper())


class BluezObject(DBusMockObject):
    """A mock object that logs where the root logs and is listed by GetManagedObjects."""

    def __init__(self, bluez, path, interface, props):
        DBusMockObject.__init__(self, bluez.bus_name, path, interface, props)
        self.logfile = bluez.root.logfile
        self.is_logfile_owner = False
        self.bluez = bluez
        mockobject.objects[path] = self

    def drop(self):
        self.remove_from_connection()
        mockobject.objects.pop(self.path, None)


class DeviceObject(BluezObject):
    def __init__(self, bluez, monitor, adapter_path):
        path = device_path(adapter_path, monitor.address)
        props = {
            'Address': dbus.String(monitor.address),
            'AddressType': dbus.String('public'),
            'Alias': dbus.String(monitor.name or monitor.address.replace(':', '-')),
            'Adapter': dbus.ObjectPath(adapter_path),
            'Paired': dbus.Boolean(False),
            'Trusted': dbus.Boolean(False),
            'Blocked': dbus.Boolean(False),
            'LegacyPairing': dbus.Boolean(False),
            'Connected': dbus.Boolean(False),
            'ServicesResolved': dbus.Boolean(False),
            'RSSI': dbus.Int16(monitor.current_rssi()),
            'UUIDs': dbus.Array([TIO_SERVICE] if monitor.is_monitor else [], signature='s'),
        }
        if monitor.name:
            props['Name'] = dbus.String(monitor.name)
        BluezObject.__init__(self, bluez, path, DEVICE_IFACE, props)
        self.monitor = monitor
        self.connected = False
        self.connecting = False
        self.generation = 0
        self.gatt = []

    @dbus.service.method(DEVICE_IFACE, in_signature='', out_signature='', async_callbacks=('ok', 'err'))
    def Connect(self, ok, err):
        self.bluez.connect(self, ok, err)

    @dbus.service.method(DEVICE_IFACE, in_signature='', out_signature='')
    def Disconnect(self):
        if not self.connected and not self.connecting:
            raise bluez_error('NotConnected', 'Not Connected')
        self.bluez.disconnect(self)


class GattServiceObject(BluezObject):
    def __init__(self, bluez, path, uuid, device):
        BluezObject.__init__(self, bluez, path, SERVICE_IFACE, {
            'UUID': dbus.String(uuid),
            'Primary': dbus.Boolean(True),
            'Device': dbus.ObjectPath(device.path),
            'Includes': dbus.Array([], signature='o'),
        })


class GattDescriptorObject(BluezObject):
    def __init__(self, bluez, path, uuid, characteristic):
        BluezObject.__init__(self, bluez, path, DESC_IFACE, {
            'UUID': dbus.String(uuid),
            'Characteristic': dbus.ObjectPath(characteristic.path),
            'Value': dbus.ByteArray(b''),
        })


class GattCharacteristicObject(BluezObject):
    def __init__(self, bluez, path, uuid, flags, role, service, device):
        props = {
            'UUID': dbus.String(uuid),
            'Service': dbus.ObjectPath(service.path),
            'Value': dbus.ByteArray(b''),
            'Flags': dbus.Array(flags, signature='s'),
            'MTU': dbus.UInt16(23),
        }
        if 'notify' in flags or 'indicate' in flags:
            props['Notifying'] = dbus.Boolean(False)
        BluezObject.__init__(self, bluez, path, CHAR_IFACE, props)
        self.flags = flags
        self.role = role
        self.device = device

    def _session(self):
        if not self.device.connected:
            raise bluez_error('Failed', 'Not connected')
        return self.device.monitor.session

    @dbus.service.method(CHAR_IFACE, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        self._session()
        return dbus.ByteArray(bytes(self.props[CHAR_IFACE]['Value']))

    @dbus.service.method(CHAR_IFACE, in_signature='aya{sv}', out_signature='')
    def WriteValue(self, value, options):
        session = self._session()
        kind = str(options.get('type', ''))
        if kind == 'command' and 'write-without-response' not in self.flags:
            raise bluez_error('NotSupported', 'Operation is not supported')
        if kind == 'request' and 'write' not in self.flags:
            raise bluez_error('NotSupported', 'Operation is not supported')
        if not kind and not ('write' in self.flags or 'write-without-response' in self.flags):
            raise bluez_error('NotPermitted', 'Write not permitted')
        data = bytes(value)
        if session is None:
            return
        if self.role == 'data_in':
            session.on_data_write(data)
        elif self.role == 'rc_credits':
            session.on_credit_write(data)

    @dbus.service.method(CHAR_IFACE, in_signature='', out_signature='')
    def StartNotify(self):
        session = self._session()
        if 'notify' not in self.flags and 'indicate' not in self.flags:
            raise bluez_error('NotSupported', 'Operation is not supported')
        self._set_notifying(True, session)

    @dbus.service.method(CHAR_IFACE, in_signature='', out_signature='')
    def StopNotify(self):
        session = self._session()
        self._set_notifying(False, session)

    def _set_notifying(self, on, session):
        if bool(self.props[CHAR_IFACE].get('Notifying', False)) != on:
            self.props[CHAR_IFACE]['Notifying'] = dbus.Boolean(on)
            self.bluez.emit_changed(self.path, CHAR_IFACE, {'Notifying': dbus.Boolean(on)})
        if session is None:
            return
        if self.role == 'data_out':
            session.set_notify(on)
        elif self.role == 'tr_credits':
            session.set_indicate(on)

    def emit_value(self, value):
        self.props[CHAR_IFACE]['Value'] = dbus.ByteArray(value)
        self.bluez.emit_changed(self.path, CHAR_IFACE, {'Value': dbus.ByteArray(value)})


class BluezMock:
    def __init__(self, sim, bus, adapters, powered, logfile):
        self.sim = sim
        self.bus = bus
        self.bus_name = dbus.service.BusName('org.bluez', bus, do_not_queue=True)
        self.root = DBusMockObject(self.bus_name, '/', OBJECT_MANAGER_IFACE, {}, logfile, True)
        self.root.AddTemplate('bluez5', {})
        mockobject.objects['/'] = self.root
        self.adapters = {}
        for name in adapters:
            self.add_adapter(name, powered)

    # --- signals --------------------------------------------------------
    def emit_changed(self, path, interface, changed):
        msg = dbus.lowlevel.SignalMessage(path, PROPERTIES_IFACE, 'PropertiesChanged')
        msg.append(interface, dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s'),
                   signature='sa{sv}as')
        self.bus.send_message(msg)

    def emit_added(self, path, interfaces):
        msg = dbus.lowlevel.SignalMessage('/', OBJECT_MANAGER_IFACE, 'InterfacesAdded')
        msg.append(dbus.ObjectPath(path), dbus.Dictionary(interfaces, signature='sa{sv}'),
                   signature='oa{sa{sv}}')
        self.bus.send_message(msg)

    def emit_removed(self, path, interfaces):
        msg = dbus.lowlevel.SignalMessage('/', OBJECT_MANAGER_IFACE, 'InterfacesRemoved')
        msg.append(dbus.ObjectPath(path), dbus.Array(interfaces, signature='s'), signature='oas')
        self.bus.send_message(msg)

    # --- adapters -------------------------------------------------------
    def add_adapter(self, name, powered):
        path = self.root.AddAdapter(name, 'brivane-sim')
        adapter = mockobject.objects[path]
        props = adapter.props[ADAPTER_IFACE]
        for key in list(props):
            props[key] = plain_typed(props[key])
        props['Powered'] = dbus.Boolean(powered)
        adapter.AddMethods(ADAPTER_IFACE, [
            ('StartDiscovery', '', '', lambda obj: self.start_discovery(obj)),
            ('StopDiscovery', '', '', lambda obj: self.stop_discovery(obj)),
            ('RemoveDevice', 'o', '', lambda obj, p: self.host_remove_device(obj, p)),
        ])
        adapter.AddMethod(PROPERTIES_IFACE, 'Set', 'ssv', '',
                          lambda obj, iface, prop, value: self.set_adapter_property(obj, iface, prop, value))
        self.adapters[name] = adapter
        return adapter

    def adapter_path(self, name):
        return '/org/bluez/' + name

    def adapter_prop(self, name, prop):
        adapter = self.adapters.get(name)
        return bool(adapter.props[ADAPTER_IFACE][prop]) if adapter else False

    def is_discovering(self, name):
        return self.adapter_prop(name, 'Discovering')

    def set_adapter_property(self, adapter, iface, prop, value):
        if iface == ADAPTER_IFACE and prop == 'Powered':
            self.set_powered(adapter, bool(value))
            return
        DBusMockObject.Set(adapter, iface, prop, value)

    def set_powered(self, adapter, on):
        if on and self.sim.power_refused:
            raise bluez_error('Failed', 'Blocked through rfkill')
        if on and self.sim.power_stays_off:
            return
        props = adapter.props[ADAPTER_IFACE]
        if bool(props['Powered']) == on:
            return
        props['Powered'] = dbus.Boolean(on)
        self.emit_changed(adapter.path, ADAPTER_IFACE, {'Powered': dbus.Boolean(on)})
        if not on:
            if bool(props['Discovering']):
                self._set_discovering(adapter, False)
            for monitor in self.sim.monitors.values():
                if monitor.obj is not None and monitor.obj.path.startswith(adapter.path + '/'):
                    if monitor.obj.connected or monitor.obj.connecting:
                        self.disconnect(monitor.obj)

    def _set_discovering(self, adapter, on):
        adapter.props[ADAPTER_IFACE]['Discovering'] = dbus.Boolean(on)
        self.emit_changed(adapter.path, ADAPTER_IFACE, {'Discovering': dbus.Boolean(on)})
        self.sim.discovery_changed()

    def start_discovery(self, adapter):
        props = adapter.props[ADAPTER_IFACE]
        if not bool(props['Powered']):
            raise bluez_error('NotReady', 'Resource Not Ready')
        if bool(props['Discovering']):
            raise bluez_error('InProgress', 'Operation already in progress')
        self._set_discovering(adapter, True)

    def stop_discovery(self, adapter):
        if not bool(adapter.props[ADAPTER_IFACE]['Discovering']):
            raise bluez_error('Failed', 'No discovery started')
        self._set_discovering(adapter, False)

    def host_remove_device(self, adapter, path):
        path = str(path)
        obj = mockobject.objects.get(path)
        if not isinstance(obj, DeviceObject) or not path.startswith(adapter.path + '/'):
            raise bluez_error('DoesNotExist', 'Does Not Exist')
        self.remove_device(obj.monitor)

    # --- devices --------------------------------------------------------
    def add_device(self, monitor):
        """BlueZ learns of the device (discovery or its cache): object + InterfacesAdded."""
        if monitor.obj is not None or monitor.adapter not in self.adapters:
            return
        obj = DeviceObject(self, monitor, self.adapter_path(monitor.adapter))
        monitor.obj = obj
        self.emit_added(obj.path, {DEVICE_IFACE: obj.props[DEVICE_IFACE]})

    def remove_device(self, monitor):
        obj = monitor.obj
        if obj is None:
            return
        if obj.connected or obj.connecting:
            self.disconnect(obj)
        obj.drop()
        monitor.obj = None
        self.emit_removed(obj.path, [DEVICE_IFACE])

    def update_rssi(self, monitor):
        obj = monitor.obj
        if obj is None:
            return
        rssi = monitor.current_rssi()
        obj.props[DEVICE_IFACE]['RSSI'] = dbus.Int16(rssi)
        self.emit_changed(obj.path, DEVICE_IFACE, {'RSSI': dbus.Int16(rssi)})

    def connect(self, obj, ok, err):
        monitor = obj.monitor
        delay = self.sim.connect_delay_ms
        if not self.adapter_prop(monitor.adapter, 'Powered'):
            err(bluez_error('NotReady', 'Resource Not Ready'))
            return
        if 'connectFails' in monitor.faults:
            monitor.log.faults_triggered.append('connectFails')
            GLib.timeout_add(delay, lambda: err(bluez_error('Failed', 'le-connection-abort-by-local')) and False)
            return
        if 'connectHangs' in monitor.faults:
            # No reply at all: the caller's own wait has to end it.
            monitor.log.faults_triggered.append('connectHangs')
            return
        if obj.connected:
            ok()
            return
        if obj.connecting:
            err(bluez_error('InProgress', 'In Progress'))
            return
        if not monitor.advertise:
            GLib.timeout_add(max(delay, 200), lambda: err(bluez_error('Failed', 'le-connection-abort-by-local')) and False)
            return
        obj.connecting = True
        obj.generation += 1
        generation = obj.generation

        def connected():
            if obj.generation != generation or monitor.obj is not obj:
                err(bluez_error('Failed', 'Operation aborted'))
                return False
            obj.connecting = False
            obj.connected = True
            monitor.connected = True
            monitor.log.connects += 1
            obj.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(True)
            self.emit_changed(obj.path, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
            ok()
            GLib.timeout_add(self.sim.resolve_delay_ms, resolved)
            return False

        def resolved():
            if obj.generation != generation or not obj.connected:
                return False
            if 'servicesNeverResolve' in monitor.faults:
                monitor.log.faults_triggered.append('servicesNeverResolve')
                return False
            self.sim.open_session(monitor)
            self._add_gatt(obj)
            obj.props[DEVICE_IFACE]['ServicesResolved'] = dbus.Boolean(True)
            self.emit_changed(obj.path, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True)})
            return False

        GLib.timeout_add(delay, connected)

    def disconnect(self, obj):
        """Either side ends the connection: session closed, GATT objects gone."""
        monitor = obj.monitor
        obj.generation += 1
        obj.connecting = False
        self.sim.close_session(monitor)
        self._remove_gatt(obj)
        props = obj.props[DEVICE_IFACE]
        if bool(props['ServicesResolved']):
            props['ServicesResolved'] = dbus.Boolean(False)
            self.emit_changed(obj.path, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(False)})
        if obj.connected:
            obj.connected = False
            monitor.connected = False
            monitor.log.disconnects += 1
            props['Connected'] = dbus.Boolean(False)
            self.emit_changed(obj.path, DEVICE_IFACE, {'Connected': dbus.Boolean(False)})

    def _add_gatt(self, device):
        monitor = device.monitor
        if monitor.is_monitor:
            self._add_tio(device, monitor.faults, monitor.log)
        else:
            service = GattServiceObject(self, device.path + '/service0001', GAP_SERVICE, device)
            device.gatt.append(service)
            device.gatt.append(GattCharacteristicObject(self, service.path + '/char0002', DEVICE_NAME_CHAR,
                                                        ['read'], 'name', service, device))
        for obj in device.gatt:
            self.emit_added(obj.path, {obj.interface: obj.props[obj.interface]})

    def _add_tio(self, device, faults, log):
        """The TIO service as the monitor exposes it, or with one of the GATT faults."""
        def uuid_text(uuid):
            if 'upperCaseUuids' in faults:
                return uuid.upper()
            return uuid

        for fault in ('upperCaseUuids', 'missingCharacteristic', 'duplicateCharacteristic'):
            if fault in faults:
                log.faults_triggered.append(fault)
        service = GattServiceObject(self, device.path + '/service000a', uuid_text(TIO_SERVICE), device)
        device.gatt.append(service)
        characteristics = list(TIO_CHARACTERISTICS)
        if 'missingCharacteristic' in faults:
            characteristics = [c for c in characteristics if c[2] != 'tr_credits']
        if 'duplicateCharacteristic' in faults:
            # A later object with the data-from-device UUID; only it carries the data.
            characteristics = [(u, f, 'stale' if r == 'data_out' else r) for u, f, r in characteristics]
            characteristics.append((TIO_DATA_FROM_DEVICE, ['notify'], 'data_out'))
        handle = 0x0b
        for uuid, flags, role in characteristics:
            char = GattCharacteristicObject(self, '%s/char%04x' % (service.path, handle),
                                            uuid_text(uuid), flags, role, service, device)
            device.gatt.append(char)
            handle += 2
            if 'notify' in flags or 'indicate' in flags:
                device.gatt.append(GattDescriptorObject(self, '%s/desc%04x' % (char.path, handle), CCCD, char))
                handle += 1

    def _remove_gatt(self, device):
        for obj in reversed(device.gatt):
            obj.drop()
            self.emit_removed(obj.path, [obj.interface])
        device.gatt = []

    def characteristic(self, monitor, role):
        obj = monitor.obj
        if obj is None:
            return None
        for item in obj.gatt:
            if isinstance(item, GattCharacteristicObject) and item.role == role:
                return item
        return None
