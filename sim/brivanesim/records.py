"""Small, valid record blobs for the simulator's own tests and defaults."""

import math


def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def record_data(seconds=60, fetuses=1, serial='SIM0SIM1SIM2SIM30001', counter=42, magic=b'CTG.QVX.BIN.1'):
    """A record data file: 256-byte header, then 32-byte blocks of six samples."""
    blocks = (seconds * 16 + 5) // 6
    header = bytearray(256)
    header[0:13] = magic
    header[32:39] = b'LENGTH '
    length = blocks * 32
    header[39:42] = bytes([length & 0xFF, (length >> 8) & 0xFF, (length >> 16) & 0xFF])
    header[48:51] = b'SN '
    header[51:71] = serial.encode('latin-1')[:20].ljust(20, b'0')
    header[80:85] = b'CNTR '
    digits = str(counter).encode()[:9]
    header[85:85 + len(digits)] = digits
    header[85 + len(digits)] = 0xFF
    header[96:103] = b'NUMFET '
    header[103] = ord('2' if fetuses == 2 else '1')
    body = bytearray()
    n = 0
    for _ in range(blocks):
        block = bytearray(32)
        for k in range(6):
            t = n / 16.0
            fhr1 = int(1400 + 100 * math.sin(t / 20.0))
            fhr2 = int(1300 + 80 * math.cos(t / 25.0)) if fetuses == 2 else 0
            toco = int(20 + 15 * (1 + math.sin(t / 90.0)))
            mark = 1 if n % 960 == 0 else 0
            s = 5 * k
            block[s] = fhr1 & 0xFF
            block[s + 1] = ((fhr1 >> 8) & 0x7F) | (mark << 7)
            block[s + 2] = (fhr2 >> 8) & 0x7F
            block[s + 3] = toco & 0xFF
            block[s + 4] = fhr2 & 0xFF
            n += 1
        crc = crc16_xmodem(block[:30])
        block[30] = crc & 0xFF
        block[31] = crc >> 8
        body.extend(block)
    return bytes(header) + bytes(body)


def analysis_header(seed=1):
    """An analysis header of 5120 bytes with a recognisable pattern."""
    return bytes(((i * 31 + seed * 7) ^ (i >> 8)) & 0xFF for i in range(5120))
