"""Writes the fuzz targets' seed inputs from real files: the record data and
analysis headers of the demonstration database and the simulated monitors
(both built from the recordings in data/), the simulated monitor's replies,
and an XModem transfer of a real record file as sx sends it.

    /usr/bin/python3 fuzz/seeds.py <build dir> <corpus dir>
"""

import glob
import os
import sqlite3
import struct
import sys
import types

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'sim'))
from brivanesim.monitor import Monitor                     # noqa: E402
from brivanesim.records import crc16_xmodem                # noqa: E402
from brivanesim.tio import frame                           # noqa: E402
from brivanesim.xmodemsend import pad_for_xmodem           # noqa: E402


def records(build):
    """(name, record data, analysis header) of every real record the build made."""
    out = []
    db = sqlite3.connect('file:%s?mode=ro' % os.path.join(build, 'bin', 'demo.db'), uri=True)
    for rid, data, hdr in db.execute('SELECT id, recordData, recordHdr FROM records ORDER BY id'):
        out.append(('demo%d' % rid, bytes(data or b''), bytes(hdr or b'')))
    db.close()
    for rec in sorted(glob.glob(os.path.join(build, 'share', 'sim', '*.rec'))):
        name = os.path.splitext(os.path.basename(rec))[0]
        with open(rec, 'rb') as f:
            data = f.read()
        with open(rec[:-4] + '.hdr', 'rb') as f:
            hdr = f.read()
        out.append((name, data, hdr))
    return out


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main(build, corpus):
    real = records(build)
    if not real:
        sys.exit('no records in %s: build the brivane_demo_data target first' % build)
    for name, data, hdr in real:
        write(os.path.join(corpus, 'record'), name, data)
        write(os.path.join(corpus, 'header'), name, hdr)
        write(os.path.join(corpus, 'page'), name, struct.pack('<I', len(data)) + data + hdr)

    # What a simulated monitor answers in a download, one notification size a seed.
    monitor = types.SimpleNamespace(serial='QVX7400012345678ABCD')
    texts = ['QVX-740 FW 2.17 (simulated)', 'OK', Monitor.identity_text(monitor), 'OK',
             'OK', 'Палата 3', 'YES', '7', 'OK', '1000000', 'OK', 'ERR', 'NO']
    replies = b''.join(frame(t) for t in texts)
    for payload in (20, 244):
        write(os.path.join(corpus, 'reply'), 'download-%d' % payload, bytes([payload - 1, 0]) + replies)
    write(os.path.join(corpus, 'reply'), 'malformed-end', bytes([19, 0]) + frame('OK', malformed=True))

    # The first blocks of a real record file as sx -k sends them, each
    # block the answer to one of the receiver's writes, then EOT.
    name, data, _ = real[0]
    blocks = pad_for_xmodem(data[:6 * 1024])
    stream = bytearray([19, 80])
    for n in range(len(blocks) // 1024):
        block = blocks[n * 1024:(n + 1) * 1024]
        crc = crc16_xmodem(block)
        stream += bytes([0x02, (n + 1) & 0xFF, 0xFE - (n & 0xFF)]) + block + bytes([crc >> 8, crc & 0xFF])
        stream += b'\xa5\x5a'
    stream += b'\x04'
    write(os.path.join(corpus, 'xmodem'), name + '-6-blocks', bytes(stream))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
