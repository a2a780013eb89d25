"""The simulated fetal monitor: name, identity, label, clock counters, stored
record, the answers of its command interpreter, and what the host did to it."""

import time

from gi.repository import GLib

MODEL_MARKERS = ('QVX-740', 'OVELKA')
INITIAL_TX_CREDITS = 32   # transmit credits granted when the host enables indications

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
    'refuseReadi',           # "ERR" to "READI"
    'shortReadi',            # a 38-character identity to "READI"
    'refuseGetprm',          # "ERR" to "GETPRM LABEL"
    'refuseCounters',        # "ERR" to the four clock counters
    'probeNotErr',           # "?" instead of "ERR" to the empty command
    'refuseConnect',         # "ERR" to "CONNECT"
    'refuseErase',           # "ERR" to "ERASED"; the record stays
    'connectHangs',          # BlueZ's Connect never answers
    'servicesNeverResolve',  # connected, but ServicesResolved stays false
    'missingCharacteristic', # the TIO service lacks 00000004 (transmit credits)
    'upperCaseUuids',        # service and characteristic UUIDs in upper case
    'duplicateCharacteristic',  # a second 00000002 later in path order; only that one notifies
)

CLOCK_COUNTERS = ('getRtcInitId', 'getRecordRtcInitId', 'getCurSecond', 'getRecordStartSecond')

# Faults that replace the answer to some commands: fault, which commands, reply frames.
REFUSALS = (
    ('refuseReadyd', lambda c: c == 'READYD', lambda m: ['NO']),
    ('refuseSetprm', lambda c: c.startswith('SETPRM LABEL,'), lambda m: ['ERR']),
    ('refuseReadi', lambda c: c == 'READI', lambda m: ['ERR']),
    ('shortReadi', lambda c: c == 'READI', lambda m: [m.identity_text()[:38], 'OK']),
    ('refuseGetprm', lambda c: c == 'GETPRM LABEL', lambda m: ['ERR']),
    ('refuseCounters', lambda c: c in CLOCK_COUNTERS, lambda m: ['ERR']),
    ('probeNotErr', lambda c: c == '', lambda m: ['?']),
    ('refuseConnect', lambda c: c == 'CONNECT', lambda m: ['ERR']),
    ('refuseErase', lambda c: c == 'ERASED', lambda m: ['ERR']),
)


def next_counter(record_data):
    """The record data file with its "CNTR " counter (digits at 85, ended by
    0xFF) one higher; wraps to 1 past nine digits."""
    data = bytearray(record_data)
    if data[80:85] != b'CNTR ':
        return bytes(data)
    end = data.find(b'\xff', 85, 95)
    digits = bytes(data[85:end]) if end > 85 else b''
    number = int(digits) + 1 if digits.isdigit() else 1
    text = str(number).encode() if number < 10 ** 9 else b'1'
    data[85:95] = text + b'\xff' + bytes(data[86 + len(text):95])
    return bytes(data)


def normalise_address(address):
    return str(address).strip().upper()


def is_monitor_name(name):
    return any(marker in (name or '') for marker in MODEL_MARKERS)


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
        self.rerecord_after_ms = int(props.get('rerecordAfterMs', getattr(sim, 'rerecord_after_ms', 0)))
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
        return max(-128, min(127, self._rssi_now()))   # BlueZ reports an int16 in dBm

    def _rssi_now(self):
        if not self.motion:
            return self.rssi
        low, high, period, start = self.motion
        if period <= 0:
            return self.rssi
        phase = ((time.monotonic() - start) % period) / period
        tri = 2 * phase if phase < 0.5 else 2 * (1 - phase)
        return int(round(low + (high - low) * tri))

    def refusal(self, command):
        """Reply frames of a fault that answers this command instead, else None."""
        for fault, applies, frames in REFUSALS:
            if fault in self.faults and applies(command):
                self.log.faults_triggered.append(fault)
                return frames(self)
        return None

    def answer(self, command):
        """Reply frames for a plain command (not a transfer, not the erase)."""
        if command == '':
            return ['ERR']
        if command == 'VER':
            return [self.version, 'OK']
        if command == 'READI':
            return [self.identity_text(), 'OK']
        if command == 'GETPRM LABEL':
            return ['OK', self.label]
        if command.startswith('SETPRM LABEL,'):
            self.label = command[len('SETPRM LABEL,'):]
            return ['OK']
        if command == 'READYD':
            return ['YES' if self.has_record else 'NO']
        if command in CLOCK_COUNTERS:
            counters = (self.rtc_init_id, self.record_rtc_init_id, self.current_second(), self.record_start_second)
            return [str(counters[CLOCK_COUNTERS.index(command)] & 0xFFFFFFFF), 'OK']
        if command in ('CONNECT', 'DISCON', 'POLL'):
            return ['OK']
        return ['ERR']

    def erase_record(self):
        previous = (self.record_data, self.record_hdr)
        self.record_data = b''
        self.record_hdr = b''
        self.erased = True
        if self.rerecord_after_ms > 0 and previous[0]:
            GLib.timeout_add(self.rerecord_after_ms, self._record_again, previous)

    def _record_again(self, previous):
        """A new recording, unless one was set meanwhile: the same traces under
        the next record counter, so it is a record of its own."""
        if not self.has_record:
            self.record_data = next_counter(previous[0])
            self.record_hdr = previous[1]
            self.erased = False
        return False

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
