#!/usr/bin/python3
"""Start-up, shutdown and transfer figures of the simulator (run by hand, not by ctest).

    /usr/bin/python3 sim/tests/measure.py
"""

import statistics
import time

import dbus

from simclient import SimProcess, TioHost, wait_until
from brivanesim import records

ADDRESS = '00:1A:2B:3C:4D:5E'
LARGEST_RECORD_BLOCKS = 390   # what the host's 400000-byte buffer takes


def startup_and_stop(runs=10):
    starts, stops = [], []
    for _ in range(runs):
        sim = SimProcess()
        starts.append(sim.startup_seconds)
        t = time.monotonic()
        sim.stop()
        stops.append(time.monotonic() - t)
    return statistics.median(starts), max(starts), statistics.median(stops)


def largest_record():
    # 390 whole blocks minus the 256-byte header, in 32-byte sample blocks.
    data = records.record_data(seconds=1)
    length = (LARGEST_RECORD_BLOCKS * 1024 - 256) // 32 * 32
    header = bytearray(data[:256])
    header[39:42] = bytes([length & 0xFF, (length >> 8) & 0xFF, (length >> 16) & 0xFF])
    body = (data[256:] * (length // max(1, len(data) - 256) + 1))[:length]
    return bytes(header) + body


def transfer(record, pace=None):
    sim = SimProcess(*(['--pace', pace] if pace else []))
    try:
        sim.control.AddDevice({'address': ADDRESS, 'name': 'QVX-740', 'recordData': dbus.ByteArray(record),
                               'recordHdr': dbus.ByteArray(records.analysis_header())})
        host = TioHost(sim.bus, ADDRESS)
        t = time.monotonic()
        assert host.connect()
        connect = time.monotonic() - t
        host.send_command('READD')
        t = time.monotonic()
        data, status, _ = host.xmodem_receive()
        seconds = time.monotonic() - t
        assert status == 0 and data[:len(record)] == record
        wait_until(lambda: sim.state(ADDRESS)['transfersFinished'] == 1, 10)
        notifications = sim.state(ADDRESS)['notificationsSent']
        host.disconnect()
        return connect, seconds, len(data), notifications
    finally:
        sim.stop()


def main():
    median, worst, stop = startup_and_stop()
    print('| figure | value |')
    print('|---|---|')
    print('| start-up to ready line, median of 10 | %.0f ms |' % (median * 1000))
    print('| start-up, slowest of 10 | %.0f ms |' % (worst * 1000))
    print('| stop (stdin closed to exit), median | %.0f ms |' % (stop * 1000))
    record = largest_record()
    connect, seconds, size, notes = transfer(record)
    print('| Connect to link ready | %.0f ms |' % (connect * 1000))
    print('| unpaced largest record (%d bytes, %d notifications) | %.2f s (%.0f kB/s) |'
          % (size, notes, seconds, size / seconds / 1000))
    small = records.record_data(seconds=120)
    _, unpaced, size, _ = transfer(small)
    _, paced, size, _ = transfer(small, '20,4,7.5')
    print('| 120 s record (%d bytes) unpaced | %.2f s |' % (size, unpaced))
    print('| same, paced 20 B x 4 per 7.5 ms | %.2f s (ratio %.1f) |' % (paced, paced / unpaced))


if __name__ == '__main__':
    main()
