#!/usr/bin/env python3
"""Makes the Windows resources of the pictures from their PNGs.

make-pictures.py PICTURE_DIR OUT_DIR writes into OUT_DIR:
  app.ico      icon 142: 16, 32 and 48 px, 32-bit colour with alpha and a mask
  banner.bmp   bitmap 135: 320 x 103, 24-bit colour
  program.bmp  bitmap 133, preset.bmp bitmap 134: 48 x 48, 256-colour palette.
               Transparent pixels get palette entry 0, black, which is also the
               top-left pixel: loaded transparent, that colour shows the button
               face. Half-transparent edges are blended over the 3-D grey
               (192,192,192), which loading maps to the face colour as well.
Standard library only.
"""
import struct
import sys
import zlib
from pathlib import Path


def read_png(path):
    """Returns width, height and rows of (r, g, b, a) tuples of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG')
    pos, idat = 8, b''
    while pos < len(data):
        (n,) = struct.unpack('>I', data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b'IHDR':
            width, height, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
    if depth != 8 or ctype not in (2, 6) or interlace != 0:
        raise SystemExit(f'{path}: expected 8-bit RGB or RGBA without interlace')
    bpp = 4 if ctype == 6 else 3
    raw, stride = zlib.decompress(idat), width * bpp
    prev, src, rows = bytearray(stride), 0, []
    for _ in range(height):
        ftype, line = raw[src], bytearray(raw[src + 1:src + 1 + stride])
        src += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append([tuple(line[x:x + bpp]) + ((255,) if bpp == 3 else ())
                     for x in range(0, stride, bpp)])
    return width, height, rows


def bitmap_info(width, height, bits, colours=0, image_size=0):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, image_size, 2835, 2835,
                       colours, colours)


def pad4(row):
    return row + b'\0' * (-len(row) % 4)


def write_bmp(path, info, palette, pixels):
    offset = 14 + len(info) + len(palette)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    Path(path).write_bytes(header + info + palette + pixels)


def banner_bmp(src, out):
    width, height, rows = read_png(src)
    pixels = b''.join(pad4(bytes(v for (r, g, b, _) in row for v in (b, g, r)))
                      for row in reversed(rows))
    write_bmp(out, bitmap_info(width, height, 24, 0, len(pixels)), b'', pixels)


FACE = (192, 192, 192)


def palette_bmp(src, out):
    width, height, rows = read_png(src)
    opaque = []
    for row in rows:
        line = []
        for (r, g, b, a) in row:
            if a < 96:
                line.append(None)
            else:
                rgb = tuple((v * a + f * (255 - a) + 127) // 255 for v, f in zip((r, g, b), FACE))
                # Black is the transparent colour; drawn black stays visible as near-black.
                line.append(rgb if rgb != (0, 0, 0) else (8, 8, 8))
        opaque.append(line)
    counts = {}
    for line in opaque:
        for c in line:
            if c is not None:
                counts[c] = counts.get(c, 0) + 1
    palette = [(0, 0, 0)] + sorted(counts, key=lambda c: -counts[c])[:255]
    index = {c: i for i, c in enumerate(palette)}

    def nearest(c):
        if c not in index:
            index[c] = min(range(1, len(palette)),
                           key=lambda i: sum((p - q) ** 2 for p, q in zip(palette[i], c)))
        return index[c]

    if opaque[0][0] is not None:
        raise SystemExit(f'{src}: the top-left pixel must be transparent')
    pixels = b''.join(pad4(bytes(0 if c is None else nearest(c) for c in line))
                      for line in reversed(opaque))
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    table += b'\0' * (4 * (256 - len(palette)))
    write_bmp(out, bitmap_info(width, height, 8, 256, len(pixels)), table, pixels)


def icon_image(src):
    width, height, rows = read_png(src)
    xor = b''.join(bytes(v for (r, g, b, a) in row for v in (b, g, r, a)) for row in reversed(rows))
    mask_rows = []
    for row in reversed(rows):
        bits = bytearray((width + 31) // 32 * 4)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits))
    # An icon's DIB is twice as high: the colour image, then the mask.
    info = bitmap_info(width, height * 2, 32, 0, len(xor))
    return width, height, info + xor + b''.join(mask_rows)


def write_ico(out, sources):
    images = [icon_image(s) for s in sources]
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b'', b''
    for width, height, body in images:
        entries += struct.pack('<BBBBHHII', width % 256, height % 256, 0, 0, 1, 32, len(body),
                               offset + len(bodies))
        bodies += body
    Path(out).write_bytes(head + entries + bodies)


def main():
    pictures, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    write_ico(out / 'app.ico', [pictures / f'icon{n}.png' for n in (16, 32, 48)])
    banner_bmp(pictures / 'banner.png', out / 'banner.bmp')
    palette_bmp(pictures / 'program.png', out / 'program.bmp')
    palette_bmp(pictures / 'preset.png', out / 'preset.bmp')


if __name__ == '__main__':
    main()
