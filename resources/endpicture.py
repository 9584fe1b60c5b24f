#!/usr/bin/env python3
# Draws the player's end picture (224 x 252, 24-bit BMP). The committed endpicture.zrv was made
# from it once with our generation-1 compressor:
#   VelkVideo64.exe zarvoc endpicture.bmp endpicture /v100 /F10 /O
import struct
import sys

W, H = 224, 252
FONT = {  # 5 x 7 glyphs, one string per row
    'Z': ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'D': ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    ' ': ["00000"] * 7,
}

px = [[(0, 0, 0)] * W for _ in range(H)]
for y in range(H):
    for x in range(W):
        # A deep blue to violet fall with a soft light in the upper middle.
        d = ((x - W / 2) ** 2 + (y - 90) ** 2) ** 0.5
        glow = max(0.0, 1.0 - d / 150.0)
        r = int(20 + 60 * y / H + 50 * glow)
        g = int(18 + 20 * glow)
        b = int(70 + 90 * (1 - y / H) + 60 * glow)
        px[y][x] = (min(r, 255), min(g, 255), min(b, 255))


def text(s, top, scale, colour):
    width = len(s) * 6 * scale - scale
    left = (W - width) // 2
    for i, ch in enumerate(s):
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == '1':
                    for yy in range(scale):
                        for xx in range(scale):
                            x = left + (i * 6 + col) * scale + xx
                            y = top + row * scale + yy
                            px[y][x] = colour


# A ring around the middle, then the names.
for y in range(H):
    for x in range(W):
        d = ((x - W / 2) ** 2 + (y - 90) ** 2) ** 0.5
        if 70 <= d <= 76:
            px[y][x] = (240, 200, 60)
text("Z", 55, 10, (255, 255, 255))
text("ZARVO", 182, 5, (255, 230, 120))
text("VELK VIDEO", 228, 2, (200, 200, 255))

row = W * 3
pad = (4 - row % 4) % 4
data = bytearray()
for y in range(H - 1, -1, -1):
    for (r, g, b) in px[y]:
        data += bytes((b, g, r))
    data += b"\0" * pad
header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
with open(sys.argv[1] if len(sys.argv) > 1 else "endpicture.bmp", "wb") as f:
    f.write(header + info + data)
