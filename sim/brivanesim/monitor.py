"""The simulated fetal monitor: identity, stored record, TIO credit scheme,
framed command interpreter and file sending by XMODEM-1K through lrzsz's sx.

Nothing here knows D-Bus: a connection hands a TioSession three callables
(notify, indicate, drop_link) and feeds it what the host writes.
"""

import collections
import os
import signal
import subprocess
import time

from gi.repository import GLib

from .busdaemon import die_with_parent

MODEL_MARKERS = ('QVX-740', 'OVELKA')

FAULTS = (
    'refuseReadyd',          # "NO" to "READYD" even with a stored record
    'badCrcBlock',           # the first block of a transfer goes out with a bad CRC once
    'lostAck',               # the host's ACK of the first block never reaches the sender
    'disconnectMidTransfer', # the device drops the link halfway through a block
    'refuseSetprm',          # "ERR" to "SETPRM LABEL,..."
    'noCredits',             # the device never grants transmit credits
    'malformedReply',        # reply frames end with VT and then 0x00 instead of FF
    'slowReplies',           # every reply frame comes replyDelayMs late
    'floodBytes',            # any command is answered by an endless unframed stream
    'connectFails',          # BlueZ's Connect fails
    'silent',                # the command interpreter never answers
)

CR, LF, VT, FF = 0x0D, 0x0A, 0x0B, 0x0C
STX, SOH, ACK = 0x02, 0x01, 0x06
XMODEM_PAD = 0x1A

INITIAL_TX_CREDITS = 32
TX_CREDIT_LOW_WATER = 16


def now_ms():
    return time.monotonic() * 1000.0


def normalise_address(address):
    return str(address).strip().upper()


def is_monitor_name(name):
    return any(marker in (name or '') for marker in MODEL_MARKERS)


def pad_for_xmodem(data):
    """sx -k sends a tail of 896 bytes or less as 128-byte SOH blocks, which the
    host's receiver rejects, so every file goes out padded to whole 1 KiB blocks."""
    rest = len(data) % 1024
    if rest:
        data = data + bytes([XMODEM_PAD]) * (1024 - rest)
    return data


class Pacing:
    """Notification payload and, when on, the connection-interval budget."""

    def __init__(self, payload=20, per_interval=0, interval_ms=0.0):
        self.payload = max(1, int(payload))
        self.per_interval = int(per_interval)
        self.interval_ms = float(interval_ms)

    @property
    def paced(self):
        return self.per_interval > 0 and self.interval_ms > 0

    @classmethod
    def parse(cls, text):
        parts = [p.strip() for p in text.split(',')]
        if len(parts) != 3:
            raise ValueError('--pace wants PAYLOAD,PER_INTERVAL,INTERVAL_MS')
        return cls(int(parts[0]), int(parts[1]), float(parts[2]))


class DeviceLog:
    """What the host did to one device, for tests to inspect."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.commands = []
        self.bytes_written = bytearray()
        self.credit_bytes_written = bytearray()
        self.rc_credits_granted = 0
        self.notifications_sent = 0
        self.indications_sent = 0
        self.tr_credits_granted = 0
        self.tr_credit_violations = 0
        self.connects = 0
        self.disconnects = 0
        self.transfers_started = 0
        self.transfers_finished = 0
        self.faults_triggered = []


class Monitor:
    """One device in the air: a monitor when its name carries a model marker,
    otherwise a plain device without the TIO service."""

    def __init__(self, sim, props):
        self.sim = sim
        self.address = normalise_address(props['address'])
        self.name = props.get('name')
        self.rssi = int(props.get('rssi', -60))
        self.adapter = str(props.get('adapter', 'hci0'))
        self.advertise = bool(props.get('advertise', True))
        self.serial = str(props.get('serial', '') or self._default_serial()).replace('-', '')
        self.label = str(props.get('label', ''))
        self.version = str(props.get('version', 'QVX-740 FW 2.17 (simulated)'))
        self.record_data = bytes(props.get('recordData', b''))
        self.record_hdr = bytes(props.get('recordHdr', b''))
        self.rtc_init_id = int(props.get('rtcInitId', 7))
        self.record_rtc_init_id = int(props.get('recordRtcInitId', self.rtc_init_id))
        self.cur_second = int(props.get('curSecond', 1000000))
        self.clock_runs = bool(props.get('clockRuns', False))
        duration = max(0, (len(self.record_data) - 256) // 32) * 6 // 16 if self.record_data else 0
        self.record_start_second = int(props.get('recordStartSecond', max(0, self.cur_second - duration - 60)))
        self.reply_delay_ms = int(props.get('replyDelayMs', 2500))
        self.erase_delay_ms = int(props.get('eraseDelayMs', 200))
        self.initial_tx_credits = int(props.get('initialTxCredits', INITIAL_TX_CREDITS))
        self.created_at = time.monotonic()
        self.erased = False
        self.faults = set()
        self.motion = None   # (from, to, period seconds, start time)
        if props.get('rssiMotion'):
            low, high, period = props['rssiMotion']
            self.motion = (int(low), int(high), float(period), time.monotonic())
        self.log = DeviceLog()
        self.session = None
        self.obj = None          # the BlueZ device object while BlueZ knows the device
        self.connected = False

    def _default_serial(self):
        digits = self.address.replace(':', '')
        return ('SIM0' + digits + '0000000000')[:20]

    @property
    def is_monitor(self):
        return is_monitor_name(self.name)

    @property
    def has_record(self):
        return len(self.record_data) > 0

    def identity_text(self):
        """Characters 0-3, 5-8, 10-13, 15-18 and 35-38 carry the serial."""
        s = (self.serial + '0' * 20)[:20]
        head = '-'.join((s[0:4], s[4:8], s[8:12], s[12:16]))
        return head + ' HW03 FW0217 '.ljust(16) + s[16:20]

    def current_second(self):
        if not self.clock_runs:
            return self.cur_second
        return (self.cur_second + int(time.monotonic() - self.created_at)) & 0xFFFFFFFF

    def current_rssi(self):
        if not self.motion:
            return self.rssi
        low, high, period, start = self.motion
        if period <= 0:
            return self.rssi
        phase = ((time.monotonic() - start) % period) / period
        tri = 2 * phase if phase < 0.5 else 2 * (1 - phase)
        return int(round(low + (high - low) * tri))

    def answer(self, command):
        """Reply frames for one command; None when a file transfer takes over."""
        if command == '':
            return ['ERR']
        if command == 'VER':
            return [self.version, 'OK']
        if command == 'READI':
            return [self.identity_text(), 'OK']
        if command == 'GETPRM LABEL':
            return ['OK', self.label]
        if command.startswith('SETPRM LABEL,'):
            if 'refuseSetprm' in self.faults:
                self.log.faults_triggered.append('refuseSetprm')
                return ['ERR']
            self.label = command[len('SETPRM LABEL,'):]
            return ['OK']
        if command == 'READYD':
            if 'refuseReadyd' in self.faults:
                self.log.faults_triggered.append('refuseReadyd')
                return ['NO']
            return ['YES' if self.has_record else 'NO']
        counters = {
            'getRtcInitId': lambda: self.rtc_init_id,
            'getRecordRtcInitId': lambda: self.record_rtc_init_id,
            'getCurSecond': self.current_second,
            'getRecordStartSecond': lambda: self.record_start_second,
        }
        if command in counters:
            return [str(counters[command]() & 0xFFFFFFFF), 'OK']
        if command in ('CONNECT', 'DISCON', 'POLL'):
            return ['OK']
        return ['ERR']

    def erase_record(self):
        self.record_data = b''
        self.record_hdr = b''
        self.erased = True

    def state(self):
        session = self.session
        return {
            'address': self.address,
            'name': self.name or '',
            'label': self.label,
            'serial': self.serial,
            'hasRecord': self.has_record,
            'erased': self.erased,
            'connected': self.connected,
            'advertising': self.advertise,
            'rssi': self.current_rssi(),
            'commands': list(self.log.commands),
            'rcCreditsGranted': self.log.rc_credits_granted,
            'rcCredits': session.rc_credits if session else 0,
            'trCreditsGranted': self.log.tr_credits_granted,
            'trCreditsOutstanding': session.tr_outstanding if session else 0,
            'trCreditViolations': self.log.tr_credit_violations,
            'notificationsSent': self.log.notifications_sent,
            'indicationsSent': self.log.indications_sent,
            'bytesWritten': bytes(self.log.bytes_written),
            'creditBytesWritten': bytes(self.log.credit_bytes_written),
            'notifying': bool(session and session.notify_on),
            'indicating': bool(session and session.indicate_on),
            'connects': self.log.connects,
            'disconnects': self.log.disconnects,
            'transfersStarted': self.log.transfers_started,
            'transfersFinished': self.log.transfers_finished,
            'transferActive': bool(session and session.xfer),
            'faults': sorted(self.faults),
            'faultsTriggered': list(self.log.faults_triggered),
        }


class FrameParser:
    """Collects host commands: CR LF text VT FF."""

    def __init__(self):
        self.state = 'hunt'
        self.body = bytearray()

    def feed(self, data):
        frames = []
        for b in data:
            if self.state == 'hunt':
                if b == CR:
                    self.state = 'cr'
            elif self.state == 'cr':
                if b == LF:
                    self.state = 'body'
                    self.body = bytearray()
                else:
                    self.state = 'hunt'
            elif self.state == 'body':
                if b == VT:
                    self.state = 'vt'
                else:
                    self.body.append(b)
            elif self.state == 'vt':
                if b == FF:
                    frames.append(bytes(self.body).decode('cp1251', errors='replace'))
                self.state = 'hunt'
        return frames


def frame(text, malformed=False):
    return b'\r\n' + text.encode('cp1251', errors='replace') + bytes([VT, 0x00 if malformed else FF])


class TioSession:
    """One connection's TIO byte stream with the credit scheme in both directions."""

    def __init__(self, monitor, notify, indicate, drop_link):
        self.monitor = monitor
        self.sim = monitor.sim
        self._notify = notify
        self._indicate = indicate
        self._drop_link = drop_link
        self.rc_credits = 0        # notifications the host still allows
        self.tr_outstanding = 0    # writes the host may still make
        self.notify_on = False
        self.indicate_on = False
        self.out = bytearray()
        self.parser = FrameParser()
        self.xfer = None
        self.closed = False
        self._pump_source = None
        self._pending = collections.deque()   # (due ms, frame bytes)
        self._pending_source = None
        self._reply_at = 0.0
        self._drop_when_drained = False
        self._flood_source = None

    # --- host to device -------------------------------------------------
    def on_data_write(self, value):
        log = self.monitor.log
        log.bytes_written.extend(value)
        self.tr_outstanding -= 1
        if self.tr_outstanding < 0:
            log.tr_credit_violations += 1
            self.tr_outstanding = 0
        self.top_up_tx_credits()
        if self.xfer is not None:
            self.xfer.from_host(bytes(value))
            return
        for command in self.parser.feed(value):
            self.handle_command(command)

    def on_credit_write(self, value):
        log = self.monitor.log
        log.credit_bytes_written.extend(value)
        if value:
            self.rc_credits += value[0]
            log.rc_credits_granted += value[0]
        self._schedule_pump()

    def set_notify(self, on):
        self.notify_on = on
        self._schedule_pump()

    def set_indicate(self, on):
        self.indicate_on = on
        if on:
            GLib.idle_add(self._initial_grant)

    def _initial_grant(self):
        if not self.closed and self.indicate_on and self.tr_outstanding == 0:
            if 'noCredits' in self.monitor.faults:
                self.monitor.log.faults_triggered.append('noCredits')
            else:
                self.grant_tx_credits(self.monitor.initial_tx_credits)
        return False

    def top_up_tx_credits(self):
        if self.closed or not self.indicate_on or 'noCredits' in self.monitor.faults:
            return
        if self.tr_outstanding <= TX_CREDIT_LOW_WATER:
            self.grant_tx_credits(self.monitor.initial_tx_credits - self.tr_outstanding)

    def grant_tx_credits(self, n):
        n = max(0, min(255, int(n)))
        if n == 0 or self.closed:
            return
        self.tr_outstanding += n
        self.monitor.log.tr_credits_granted += n
        self.send_indication(bytes([n]))

    def send_indication(self, value):
        self.monitor.log.indications_sent += 1
        self._indicate(bytes(value))

    def send_notification(self, value):
        """One notification as given, outside the queue (tests of odd values)."""
        self.rc_credits -= 1
        self.monitor.log.notifications_sent += 1
        self._notify(bytes(value))

    # --- commands -------------------------------------------------------
    def handle_command(self, command):
        monitor = self.monitor
        monitor.log.commands.append(command)
        if 'silent' in monitor.faults:
            monitor.log.faults_triggered.append('silent')
            return
        if 'floodBytes' in monitor.faults:
            monitor.log.faults_triggered.append('floodBytes')
            self._start_flood()
            return
        if command in ('READD', 'READ_RS_HDR'):
            payload = monitor.record_data if command == 'READD' else monitor.record_hdr
            if not monitor.has_record:
                self.reply(['ERR'])
                return
            self.start_transfer(payload)
            return
        if command == 'ERASED':
            # The memory is gone from here on; "CLEAR" reports it when the erase is done.
            monitor.erase_record()
            self.reply(['OK'])
            self.reply(['CLEAR'], extra_delay_ms=monitor.erase_delay_ms)
            return
        self.reply(monitor.answer(command))

    def reply(self, texts, extra_delay_ms=0):
        monitor = self.monitor
        slow = 'slowReplies' in monitor.faults
        malformed = 'malformedReply' in monitor.faults
        if slow:
            monitor.log.faults_triggered.append('slowReplies')
        if malformed:
            monitor.log.faults_triggered.append('malformedReply')
        for text in texts:
            delay = extra_delay_ms + (monitor.reply_delay_ms if slow else 0)
            self._queue_at(delay, frame(text, malformed))

    def _queue_at(self, delay_ms, data):
        now = now_ms()
        due = max(now, self._reply_at) + delay_ms
        self._reply_at = due
        if due <= now and not self._pending:
            self.send_bytes(data)
            return
        self._pending.append((due, data))
        self._arm_pending()

    def _arm_pending(self):
        if self._pending_source is not None or not self._pending or self.closed:
            return
        wait = max(0, int(self._pending[0][0] - now_ms()))
        self._pending_source = GLib.timeout_add(wait, self._flush_pending)

    def _flush_pending(self):
        self._pending_source = None
        now = now_ms()
        while self._pending and self._pending[0][0] <= now + 0.5:
            _, data = self._pending.popleft()
            self.send_bytes(data)
        self._arm_pending()
        return False

    def _start_flood(self):
        if self._flood_source is None:
            self.send_bytes(b'\r\n')
            self._flood_source = GLib.timeout_add(5, self._flood_tick)

    def _flood_tick(self):
        if self.closed or 'floodBytes' not in self.monitor.faults:
            self._flood_source = None
            return False
        if len(self.out) < 400:
            self.send_bytes(b'A' * 200)
        return True

    # --- device to host -------------------------------------------------
    def send_bytes(self, data):
        if self.closed:
            return
        self.out.extend(data)
        self._schedule_pump()

    def drop_when_drained(self):
        self._drop_when_drained = True
        self._schedule_pump()
        if not self.out:
            GLib.idle_add(self._drop)

    def _drop(self):
        if not self.closed:
            self._drop_link()
        return False

    def _schedule_pump(self):
        if self._pump_source is not None or self.closed:
            return
        if not self.out or self.rc_credits <= 0 or not self.notify_on:
            return
        pacing = self.sim.pacing
        if pacing.paced:
            self._pump_source = GLib.timeout_add(max(1, int(round(pacing.interval_ms))), self._pump)
        else:
            self._pump_source = GLib.idle_add(self._pump)

    def _pump(self):
        self._pump_source = None
        if self.closed:
            return False
        pacing = self.sim.pacing
        budget = pacing.per_interval if pacing.paced else 64
        while budget > 0 and self.out and self.rc_credits > 0 and self.notify_on:
            chunk = bytes(self.out[:pacing.payload])
            del self.out[:pacing.payload]
            self.send_notification(chunk)
            budget -= 1
        if self._drop_when_drained and not self.out:
            GLib.idle_add(self._drop)
            return False
        self._schedule_pump()
        return False

    # --- file transfer --------------------------------------------------
    def start_transfer(self, payload):
        self.monitor.log.transfers_started += 1
        self.xfer = XModemSend(self, payload)

    def transfer_ended(self, xfer):
        if self.xfer is xfer:
            self.xfer = None
            self.monitor.log.transfers_finished += 1

    def close(self):
        if self.closed:
            return
        self.closed = True
        for source in (self._pump_source, self._pending_source, self._flood_source):
            if source is not None:
                GLib.source_remove(source)
        self._pump_source = self._pending_source = self._flood_source = None
        self._pending.clear()
        if self.xfer is not None:
            self.xfer.stop()
            self.xfer = None


class XModemSend:
    """Runs `sx -k` for one file, bridged to the TIO stream. Faults are made by
    changing the stream between sx and the link, never inside sx."""

    _serial = 0

    def __init__(self, session, payload):
        XModemSend._serial += 1
        self.session = session
        self.monitor = session.monitor
        faults = self.monitor.faults
        self.corrupt_first = 'badCrcBlock' in faults
        self.lose_first_ack = 'lostAck' in faults
        data = pad_for_xmodem(payload)
        blocks = len(data) // 1024
        self.drop_at_block = (2 if blocks >= 2 else 1) if 'disconnectMidTransfer' in faults else 0
        self.blocks_out = 0
        self.pending = bytearray()
        self.stopped = False
        self.path = os.path.join(self.session.sim.folder, 'xfer-%d.bin' % XModemSend._serial)
        with open(self.path, 'wb') as f:
            f.write(data)
        self.proc = subprocess.Popen(['sx', '-k', '-q', self.path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, cwd=self.session.sim.folder,
                                     preexec_fn=die_with_parent)
        self.session.sim.children.add(self.proc)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self._watch = GLib.io_add_watch(self.proc.stdout.fileno(), GLib.PRIORITY_DEFAULT,
                                        GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._on_output)

    def from_host(self, data):
        if self.stopped:
            return
        if self.lose_first_ack and self.blocks_out >= 1 and ACK in data:
            i = data.index(ACK)
            data = data[:i] + data[i + 1:]
            self.lose_first_ack = False
            self.monitor.log.faults_triggered.append('lostAck')
        if not data:
            return
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def _on_output(self, fd, condition):
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return True
        except OSError:
            data = b''
        if not data:
            self._finish()
            return False
        self.pending.extend(data)
        self._emit_units()
        return not self.stopped

    def _emit_units(self):
        while self.pending and not self.stopped:
            head = self.pending[0]
            size = 1029 if head == STX else 133 if head == SOH else 1
            if len(self.pending) < size:
                return
            unit = bytearray(self.pending[:size])
            del self.pending[:size]
            if head in (STX, SOH):
                self.blocks_out += 1
                if self.corrupt_first:
                    self.corrupt_first = False
                    unit[3] ^= 0xFF
                    self.monitor.log.faults_triggered.append('badCrcBlock')
                if self.drop_at_block and self.blocks_out == self.drop_at_block:
                    self.monitor.log.faults_triggered.append('disconnectMidTransfer')
                    self.session.send_bytes(bytes(unit[:size // 2]))
                    self.stop()
                    self.session.drop_when_drained()
                    return
            self.session.send_bytes(bytes(unit))

    def _finish(self):
        if self.stopped:
            return
        self.stopped = True
        self._watch = None
        self._reap()
        self.session.transfer_ended(self)

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if self._watch:
            GLib.source_remove(self._watch)
            self._watch = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self._reap()
        self.session.transfer_ended(self)

    def _reap(self):
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        try:
            self.proc.wait(2)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.session.sim.children.discard(self.proc)
        try:
            os.unlink(self.path)
        except OSError:
            pass
