"""A file sent by XMODEM-1K: lrzsz's sx -k as a child, bridged to the TIO stream."""

import os
import signal
import subprocess

from gi.repository import GLib

from .busdaemon import die_with_parent

STX, SOH, EOT, ACK = 0x02, 0x01, 0x04, 0x06
XMODEM_PAD = 0x1A


def pad_for_xmodem(data):
    """sx -k sends a tail of 896 bytes or less as 128-byte SOH blocks, which the
    host's receiver rejects, so every file goes out padded to whole 1 KiB blocks."""
    rest = len(data) % 1024
    if rest:
        data = data + bytes([XMODEM_PAD]) * (1024 - rest)
    return data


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
        # A monitor is back at its command interpreter as soon as the host
        # has acknowledged the end of the file; sx may take a while to exit.
        self.eot_sent = False
        self.host_done = False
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

    def detach(self):
        """A new transfer takes the stream; this one only winds down."""
        self.host_done = True

    def from_host(self, data):
        """Passes the host's bytes to sx; returns those that follow the
        acknowledgement of the end of the file, which are commands again."""
        if self.host_done:
            return data
        rest = b''
        if self.eot_sent and ACK in data:
            i = data.index(ACK)
            data, rest = data[:i + 1], data[i + 1:]
            self.host_done = True
        if self.stopped:
            return rest
        if self.lose_first_ack and self.blocks_out >= 1 and ACK in data:
            i = data.index(ACK)
            data = data[:i] + data[i + 1:]
            self.lose_first_ack = False
            self.monitor.log.faults_triggered.append('lostAck')
        if not data:
            return rest
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass
        return rest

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
                # By block number: a retransmission of an earlier block must not count.
                if self.drop_at_block and unit[1] == self.drop_at_block:
                    self.monitor.log.faults_triggered.append('disconnectMidTransfer')
                    self.session.send_bytes(bytes(unit[:size // 2]))
                    self.stop()
                    self.session.drop_when_drained()
                    return
            if head == EOT:
                self.eot_sent = True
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
