"""One connection's TIO byte stream seen from the monitor: the credit scheme in
both directions, notification pacing, command frames and replies.

Nothing here knows D-Bus: the connection hands a TioSession three callables
(notify, indicate, drop_link) and feeds it what the host writes.
"""

import collections
import math
import time

from gi.repository import GLib

from .xmodemsend import XModemSend

CR, LF, VT, FF = 0x0D, 0x0A, 0x0B, 0x0C
TX_CREDIT_LOW_WATER = 16   # top the host up once it has this many writes left


def now_ms():
    return time.monotonic() * 1000.0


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
                elif b != CR:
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
        self._next_event = None   # paced: due time of the next connection event (ms)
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
            # Whatever follows the host's acknowledgement of the end of the
            # file is a command again, even while sx is still exiting.
            value = self.xfer.from_host(bytes(value))
            if not value:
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

    def send_notification(self, value, count=1):
        """Notifications as given, outside the queue and regardless of credits
        (tests of odd values and of a device that overruns its credits)."""
        for _ in range(count):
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
        refusal = monitor.refusal(command)
        if refusal is not None:
            self.reply(refusal)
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
            # Connection events at fixed deadlines, so a fractional interval keeps its
            # rate; after a quiet spell the next event is one interval away.
            now = now_ms()
            if self._next_event is None or self._next_event < now - pacing.interval_ms:
                self._next_event = now + pacing.interval_ms
            wait = int(math.ceil(max(0.0, self._next_event - now)))
            self._pump_source = GLib.timeout_add(wait, self._pump)
        else:
            self._pump_source = GLib.idle_add(self._pump)

    def _pump(self):
        self._pump_source = None
        if self.closed:
            return False
        pacing = self.sim.pacing
        budget = pacing.per_interval if pacing.paced else 64
        if pacing.paced and self._next_event is not None:
            self._next_event += pacing.interval_ms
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
        if self.xfer is not None:
            self.xfer.detach()
        self.xfer = XModemSend(self, payload)

    def transfer_ended(self, xfer):
        # The next transfer may have begun while this one's sx was exiting.
        self.monitor.log.transfers_finished += 1
        if self.xfer is xfer:
            self.xfer = None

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
