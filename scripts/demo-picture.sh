#!/usr/bin/env bash
# Writes docs/demo-frame.png: the demo game after eight seconds of play on the program's own
# clock (the same picture on every machine), drawn headless on Mesa by the player's renderer
# and read back by the demo frame benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${VEK_BENCH_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -DVEK_BUILD_BENCH=ON -DVEK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target DemoFrameBench DemoBuilder PakWriter
ppm="$(mktemp --suffix=.ppm)"
trap 'rm -f "$ppm"' EXIT
EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}" ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}" \
  VEK_DEMO_FRAME_TIME=0.0333333 VEK_DEMO_PICTURE="$ppm" "$build/DemoFrameBench" >/dev/null
# PPM (P6, 8 bits) to PNG with nothing but Python's zlib.
python3 - "$ppm" "$root/docs/demo-frame.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos)
        continue
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pos += 1
if fields[0] != b'P6' or int(fields[3]) != 255: sys.exit('not an 8-bit P6 picture')
width, height = int(fields[1]), int(fields[2])
pixels = data[pos:pos + width * height * 3]
rows = b''.join(b'\0' + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
print('wrote %s (%d x %d)' % (sys.argv[2], width, height))
PY
