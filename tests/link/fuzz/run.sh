#!/usr/bin/env bash
# Builds the device-link fuzz targets with clang (ASan + UBSan + libFuzzer) and
# runs each for the given number of seconds (default 600) on a seed corpus:
# fuzz_reply (reply framing) and fuzz_xmodem (the XModem receiver, slower per
# input because of the protocol's quiet waits).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-600}
build=${BRIVANE_FUZZ_BUILD:-$here/../../../build-fuzz}
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j2
mkdir -p "$build/corpus-reply" "$build/corpus-xmodem"
# Seeds: well-formed and badly ended replies, and a short XModem transfer.
printf '\x13\x00\r\nOK\x0b\x0c\r\nERR\x0b\x0c' > "$build/corpus-reply/replies"
printf '\x01\x00\r\n\x0b\x0d\r\nQVX\x0b\x0c' > "$build/corpus-reply/badend"
/usr/bin/python3 - "$build/corpus-xmodem/two-blocks" "$here/../../../sim" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from brivanesim.records import crc16_xmodem as crc
out = bytearray([19, 40])
for n in (1, 2):
    data = bytes((n * 131 + i * 7) & 0xFF for i in range(1024))
    c = crc(data)
    out += bytes([2, n, 255 - n]) + data + bytes([c >> 8, c & 0xFF]) + b'\xa5\x5a'
out += b'\x04'
open(sys.argv[1], 'wb').write(out)
PY
export QT_QPA_PLATFORM=offscreen
# Qt keeps process-wide objects alive until exit; leaks are not what this hunts.
export ASAN_OPTIONS=detect_leaks=0
# The XModem target spends its time in the protocol's quiet waits, not on the
# CPU, so several of its processes run side by side.
failed=0
for target in ${BRIVANE_FUZZ_TARGETS:-fuzz_reply fuzz_xmodem}; do
    parallel=()
    [ "$target" = fuzz_xmodem ] && parallel=(-fork=8)
    echo "== $target, $seconds s"
    "$build/$target" "${parallel[@]}" -max_total_time="$seconds" -max_len=16384 -timeout=120 \
        -print_final_stats=1 -artifact_prefix="$build/$target-" "$build/corpus-${target#fuzz_}" || failed=1
done
exit $failed
