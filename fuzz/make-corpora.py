#!/usr/bin/env python3
"""Fills fuzz/corpus-<target>/ with seed inputs: pieces of the shared sample files (cut to
what the readers look at, so each run stays fast) and a few small files built here that
reach branches the samples do not (big-endian maker notes, loops, 64-bit box sizes, a CR3
whose track data is present, sidecar shapes, a camera and a lens profile, looks, a preset,
stored edits, a history, an export recipe list and NeoFinder catalogues).

Usage: fuzz/make-corpora.py [path/to/shared/fixtures] [--out FOLDER]
The fixtures default to ../shared/fixtures beside the checkout. Without --out the corpus
folders are fuzz/corpus-<target>/, git-ignored, which libFuzzer grows; with it they are
FOLDER/corpus-<target>/, made afresh (the test build's seeds). A missing sample file is left
out with a warning, except under CI (the variable CI set and not empty), where it fails the
script once every seed that can be made is written.
"""

import argparse
import glob
import json
import os
import shutil
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "shared", "fixtures")
OUT = HERE
MISSING = []


def fixture(rel, limit=None):
    path = os.path.join(FIXTURES, rel)
    if not os.path.exists(path):
        print("missing", path, file=sys.stderr)
        MISSING.append(path)
        return None
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()


def put(target, name, data):
    if data is None:
        return
    folder = os.path.join(OUT, "corpus-" + target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- TIFF ------------------------------------------------------------------------------

TYPE_SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}


class Tiff:
    """Directories of (tag, type, values) entries, laid out after an 8-byte header. Values
    are bytes already in the file's order, or ('ifd', k) placeholders for directory offsets."""

    def __init__(self, le=True):
        self.le = le
        self.e = "<" if le else ">"
        self.ifds = []  # list of (entries, next index or None)

    def ifd(self):
        self.ifds.append([[], None])
        return len(self.ifds) - 1

    def entry(self, ifd, tag, typ, count, data):
        self.ifds[ifd][0].append((tag, typ, count, data))

    def ascii(self, ifd, tag, text):
        data = text.encode() + b"\0"
        self.entry(ifd, tag, 2, len(data), data)

    def shorts(self, ifd, tag, values, typ=3):
        self.entry(ifd, tag, typ, len(values), struct.pack(self.e + "%dH" % len(values), *values))

    def longs(self, ifd, tag, values, typ=4):
        self.entry(ifd, tag, typ, len(values), struct.pack(self.e + "%dI" % len(values), *values))

    def rationals(self, ifd, tag, pairs, typ=5):
        flat = [v for p in pairs for v in p]
        self.entry(ifd, tag, typ, len(pairs), struct.pack(self.e + "%dI" % len(flat), *flat))

    def pointer(self, ifd, tag, targets, typ=4):
        self.entry(ifd, tag, typ, len(targets), [("ifd", t) for t in targets])

    def build(self, tail=b""):
        # Directories first, then out-of-line values, then `tail` (returned offset).
        offsets, pos = [], 8
        for entries, _ in self.ifds:
            offsets.append(pos)
            pos += 2 + 12 * len(entries) + 4
        blobs, blob_pos = [], pos
        out = bytearray((b"II*\0" if self.le else b"MM\0*") + struct.pack(self.e + "I", 8))
        for k, (entries, nxt) in enumerate(self.ifds):
            out += struct.pack(self.e + "H", len(entries))
            for tag, typ, count, data in sorted(entries, key=lambda x: x[0]):
                if isinstance(data, list):
                    data = struct.pack(self.e + "%dI" % len(data), *[offsets[t] for _, t in data])
                out += struct.pack(self.e + "HHI", tag, typ, count)
                if len(data) <= 4:
                    out += data.ljust(4, b"\0")
                else:
                    out += struct.pack(self.e + "I", blob_pos)
                    blobs.append(data)
                    blob_pos += len(data) + (len(data) & 1)
            out += struct.pack(self.e + "I", offsets[nxt] if nxt is not None else 0)
        for b in blobs:
            out += b + (b"\0" if len(b) & 1 else b"")
        tail_offset = len(out)
        return bytes(out + tail), tail_offset


def canon_maker_note(t, mn):
    settings = [0] * 40
    settings[3], settings[22], settings[23], settings[24], settings[25] = 7, 137, 105, 24, 1
    t.shorts(mn, 1, settings)
    t.shorts(mn, 2, [0, 50, 0, 0])
    t.longs(mn, 16473, [0, 0, 0, 0, 0, 0, 0, 355, 240, 700])
    t.longs(mn, 12, [123456])
    n = 3
    af = [0, 0, n, n, 0, 0, 6000, 4000] + [100] * n + [80] * n + [0, -500, 500] + [0, 200, -200]
    af += [0b101]
    t.shorts(mn, 38, [v & 0xFFFF for v in af], typ=8)


def exif_tiff(le=True, dng=False, loop=False):
    t = Tiff(le)
    ifd0 = t.ifd()
    exif = t.ifd()
    mn = t.ifd()
    t.ascii(ifd0, 271, "Canon")
    t.ascii(ifd0, 272, "Canon EOS R6")
    t.shorts(ifd0, 274, [6])
    t.longs(ifd0, 256, [6000])
    t.longs(ifd0, 257, [4000])
    xmp = b'<x:xmpmeta><rdf:Description xmp:Rating="3"/></x:xmpmeta>'
    t.entry(ifd0, 700, 1, len(xmp), xmp)
    t.pointer(ifd0, 34665, [exif])
    t.rationals(exif, 33434, [(1, 400)])
    t.rationals(exif, 33437, [(56, 10)])
    t.shorts(exif, 34855, [640])
    t.ascii(exif, 36867, "2021:03:04 05:06:07")
    t.ascii(exif, 37521, "29")
    t.rationals(exif, 37386, [(0, 1)])
    t.ascii(exif, 42033, "  012345678901  ")
    t.ascii(exif, 42036, "")
    t.longs(exif, 40962, [6000])
    t.longs(exif, 40963, [4000])
    t.rationals(exif, 42034, [(35, 2), (111, 2), (4, 1), (4, 1)])
    # An UNDEFINED blob whose offset is the maker-note directory, as Canon writes it.
    t.entry(exif, 37500, 7, 256, [("ifd", mn)])
    canon_maker_note(t, mn)
    if dng:
        main, preview, small = t.ifd(), t.ifd(), t.ifd()
        t.pointer(ifd0, 330, [main, preview, small])
        t.longs(main, 254, [0])
        t.longs(main, 256, [6000])
        t.longs(main, 257, [4000])
        for d, w in ((preview, 1024), (small, 256)):
            t.longs(d, 254, [1])
            t.shorts(d, 259, [7])
            t.longs(d, 256, [w])
            t.longs(d, 257, [w * 2 // 3])
    else:
        ifd1 = t.ifd()
        t.ifds[ifd0][1] = ifd1
        if loop:
            t.ifds[ifd1][1] = ifd0
    # The strips and the thumbnail point at a 4-byte JPEG after everything else; its offset
    # is known once the layout is, and patching values does not move anything.
    if dng:
        strips, thumbs = [len(t.ifds) - 2, len(t.ifds) - 1], [ifd0]
    else:
        strips, thumbs = [ifd0], [len(t.ifds) - 1]
    for d in strips:
        t.longs(d, 273, [0])
        t.longs(d, 279, [4])
    for d in thumbs:
        t.longs(d, 513, [0])
        t.longs(d, 514, [4])
    jpeg = b"\xff\xd8\xff\xd9"
    _, tail = t.build(jpeg)
    for entries, _ in t.ifds:
        for i, (tag, typ, count, d) in enumerate(entries):
            if tag in (273, 513):
                entries[i] = (tag, typ, count, struct.pack(t.e + "I", tail))
    data, again = t.build(jpeg)
    assert again == tail
    return data


def older_maker_note(le=True, hostile=False):
    """A maker note of the 30D's generation: the lens name in 0x95 and the older AF record in
    0x12. The hostile one claims a name longer than the block and more AF points than listed."""
    t = Tiff(le)
    mn = t.ifd()
    settings = [0] * 46
    settings[3], settings[22], settings[23], settings[24], settings[25] = 4, 65535, 55, 18, 1
    t.shorts(mn, 1, settings)
    name = b"EF-S18-55mm f/3.5-5.6".ljust(64, b"\0")
    t.entry(mn, 0x95, 2, 1 << 30 if hostile else len(name), name)
    n = 9
    xs = [8, -555, 571, -931, 8, 947, -555, 571, 8]
    ys = [504, 270, 270, 4, 4, 4, -262, -262, -496]
    af = [600 if hostile else n, n, 3504, 2336, 3504, 2336, 78, 78] + xs + ys + [16]
    t.shorts(mn, 0x12, [v & 0xFFFF for v in af])
    return t.build()[0]


def maker_note_block(le=True):
    t = Tiff(le)
    mn = t.ifd()
    canon_maker_note(t, mn)
    return t.build()[0]


def parse_ifd(d, off, le):
    e = "<" if le else ">"
    n, = struct.unpack_from(e + "H", d, off)
    entries = {}
    for i in range(n):
        p = off + 2 + 12 * i
        tag, typ, cnt, val = struct.unpack_from(e + "HHII", d, p)
        entries[tag] = (typ, cnt, val)
    return entries


def maker_note_of_cr2(d):
    """The file with its first-directory offset pointed at the Canon maker note, which is
    then read the way a CMT3 block is (offsets stay relative to the file start)."""
    if d is None:
        return None
    le = d[:2] == b"II"
    e = "<" if le else ">"
    ifd0 = parse_ifd(d, struct.unpack_from(e + "I", d, 4)[0], le)
    exif = parse_ifd(d, ifd0[34665][2], le)
    return d[:4] + struct.pack(e + "I", exif[37500][2]) + d[8:]


# --- ISO boxes -------------------------------------------------------------------------

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def box64(kind, payload):
    return struct.pack(">IQ", 1, 16 + len(payload))[:4] + kind + struct.pack(">Q", 16 + len(payload)) + payload


CANON_UUID = bytes.fromhex("85c0b687820f11e08111f4ce462b6a48")
XMP_UUID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")
PREVIEW_UUID = bytes.fromhex("eaf42b5e1c984b88b9fbb7dc406e4d16")


def cr3_built():
    tiny_jpeg = b"\xff\xd8\xff\xd9"
    thumb = box(b"THMB", struct.pack(">IHHII", 0, 160, 120, len(tiny_jpeg), 0) + tiny_jpeg)
    canon = box(b"uuid", CANON_UUID + box(b"CMT1", exif_tiff()) + box(b"CMT3", maker_note_block(False)) + thumb)

    def track(fmt, extra_children, sample):
        entry_fields = b"\0" * (90 - 8 if fmt == b"CRAW" else 86 - 8)
        entry_fields = entry_fields[:24] + struct.pack(">HH", 6000, 4000) + entry_fields[28:]
        entry = fmt + entry_fields + extra_children
        entry = struct.pack(">I", 4 + len(entry)) + entry
        stsd = box(b"stsd", struct.pack(">II", 0, 1) + entry)
        stsz = box(b"stsz", struct.pack(">III", 0, 0, 1) + struct.pack(">I", len(sample)))
        co64 = box(b"co64", struct.pack(">II", 0, 1) + struct.pack(">Q", 0))  # patched below
        stbl = box(b"stbl", stsd + stsz + co64)
        return box(b"trak", box(b"mdia", box(b"minf", stbl)))

    cmp1 = box(b"CMP1", b"\0" * 35 + b"\x03" + b"\0" * 4)
    tracks = [track(b"CRAW", box(b"JPEG", b"\0" * 4), tiny_jpeg), track(b"CRAW", cmp1, b"RAW!")]
    moov = box(b"moov", canon + b"".join(tracks))
    xmp = box(b"uuid", XMP_UUID + b'<x:xmpmeta xmp:Rating="5"/>')
    prvw = box(b"uuid", PREVIEW_UUID + b"\0" * 8 + box(b"PRVW", b"\0" * 6 + struct.pack(">HHHI", 1620, 1080, 0, len(tiny_jpeg)) + tiny_jpeg))
    ftyp = box(b"ftyp", b"crx \0\0\0\1crx isom")
    head = ftyp + moov + xmp + prvw
    mdat_payload = tiny_jpeg + b"RAW!"
    mdat = box64(b"mdat", mdat_payload)
    data = bytearray(head + mdat)
    # Chunk offsets: each "co64" first entry gets its sample's position in mdat.
    samples = [len(head) + 16, len(head) + 16 + len(tiny_jpeg)]
    pos = 0
    for s in samples:
        pos = data.find(b"co64", pos) + 4
        struct.pack_into(">Q", data, pos + 8, s)
    return bytes(data)


# --- Rendered images -------------------------------------------------------------------

def png(width, height, exif=None):
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    raw = b"".join(b"\0" + bytes([200, 100, 50]) * width for _ in range(height))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if exif:
        out += chunk(b"eXIf", exif)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def jpeg_with_exif(jpeg, exif):
    if jpeg is None:
        return None
    app1 = b"Exif\0\0" + exif
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", 2 + len(app1)) + app1 + jpeg[2:]


# --- Sidecars, profiles, looks, presets --------------------------------------------------

def sidecar(attributes="", body="", closed=True):
    head = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n <rdf:RDF xmlns:rdf='
            '"http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n  <rdf:Description rdf:about=""')
    tail = '\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="w"?>'
    if not closed:
        return (head + attributes + "/>" + tail).encode()
    return (head + attributes + ">" + body + "\n  </rdf:Description>" + tail).encode()


def bag(name, kind, items):
    lang = ' xml:lang="x-default"' if kind == "Alt" else ""
    lis = "".join("\n     <rdf:li%s>%s</rdf:li>" % (lang, i) for i in items)
    return "\n   <%s>\n    <rdf:%s>%s\n    </rdf:%s>\n   </%s>" % (name, kind, lis, kind, name)


def dcp_built(le=True):
    """A camera profile with every table the reader knows, in the profile's own magic, and one
    entry that claims far more values than the file holds."""
    t = Tiff(le)
    d = t.ifd()

    def floats(tag, values):
        t.entry(d, tag, 11, len(values), struct.pack(t.e + "%df" % len(values), *values))

    def matrix(tag, values):
        t.rationals(d, tag, [(v & 0xFFFFFFFF, 10000) for v in values], typ=10)

    t.ascii(d, 50708, "Canon EOS R5")
    t.ascii(d, 50936, "Built profile")
    matrix(50721, [6519, -772, -703, -4994, 12737, 2519, -1387, 2492, 6175])
    matrix(50722, [5957, -667, -863, -5129, 13024, 2313, -577, 1200, 6706])
    matrix(50964, [5902, 1415, 2327, 2694, 6575, 731, 2, 288, 7961])
    t.shorts(d, 50778, [17])
    t.shorts(d, 50779, [21])
    floats(50940, [0, 0, 0.5, 0.6, 1, 1])
    t.longs(d, 50937, [2, 1, 1])
    floats(50938, [0, 1, 1, 5, 1.1, 1])
    floats(50939, [0, 1, 1, -5, 0.9, 1])
    t.shorts(d, 50981, [1, 2, 1])
    floats(50982, [1, 1, 1, 2, 1, 1])
    data = bytearray(t.build()[0])
    data[2:4] = b"RC" if le else b"CR"
    # The look table's entry, the last, claims a billion floats.
    last = 8 + 2 + 12 * (len(t.ifds[d][0]) - 1)
    struct.pack_into(t.e + "I", data, last + 4, 1 << 30)
    return bytes(data)


def lcp_text():
    item = """
     <rdf:li>
      <rdf:Description stCamera:FocalLength="24" stCamera:FocusDistance="0.38"
       stCamera:ApertureValue="2.970854" stCamera:LensPrettyName="Canon EF 24-70mm f/2.8L II USM">
      <stCamera:PerspectiveModel>
       <rdf:Description stCamera:Version="2" stCamera:FocalLengthX="0.71" stCamera:ImageXCenter="0.501"
        stCamera:RadialDistortParam1="-0.12" stCamera:RadialDistortParam2="0.05">
        <stCamera:ChromaticRedGreenModel>
         <rdf:Description stCamera:RadialDistortParam1="0.001" stCamera:ScaleFactor="1.0004"/>
        </stCamera:ChromaticRedGreenModel>
        <stCamera:ChromaticBlueGreenModel>
         <rdf:Description stCamera:RadialDistortParam1="-0.001" stCamera:ScaleFactor="0.9996"/>
        </stCamera:ChromaticBlueGreenModel>
        <stCamera:VignetteModel>
         <rdf:Description stCamera:FocalLengthX="9" stCamera:VignetteModelParam1="-0.5"/>
        </stCamera:VignetteModel>
       </rdf:Description>
      </stCamera:PerspectiveModel>
      </rdf:Description>
     </rdf:li>"""
    element_item = """
     <rdf:li rdf:parseType="Resource">
      <stCamera:FocalLength>70</stCamera:FocalLength>
      <stCamera:ApertureValue>5</stCamera:ApertureValue>
      <stCamera:FocusDistance>10000</stCamera:FocusDistance>
      <stCamera:PerspectiveModel rdf:parseType="Resource">
       <stCamera:RadialDistortParam1>0.02</stCamera:RadialDistortParam1>
      </stCamera:PerspectiveModel>
     </rdf:li>"""
    return ('<x:xmpmeta xmlns:x="adobe:ns:meta/">\n <rdf:RDF>\n  <rdf:Description rdf:about=""'
            ' xmlns:stCamera="http://ns.adobe.com/photoshop/1.0/camera-profile">\n'
            '   <photoshop:CameraProfiles>\n    <rdf:Seq>' + item + element_item +
            '\n    </rdf:Seq>\n   </photoshop:CameraProfiles>\n  </rdf:Description>\n'
            ' </rdf:RDF>\n</x:xmpmeta>\n').encode()


B85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?`'|()[]{}@%$#"


def base85(data):
    out = []
    for i in range(0, len(data), 4):
        chunk = data[i:i + 4]
        v = int.from_bytes(chunk, "little")
        for _ in range(5 if len(chunk) == 4 else len(chunk) + 1):
            out.append(B85[v % 85])
            v //= 85
    return "".join(out)


def look_text(n=2, amount=2.0):
    table = b"\xab" * 8 + struct.pack("<II", 3, n)
    table += b"".join(struct.pack("<h", (i * 97) % 2000 - 1000) for i in range(3 * n ** 3))
    table += struct.pack("<II", 1, 3) + b"\xcd" * 16 + struct.pack("<f", amount)
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = z.compress(table) + z.flush()
    encoded = base85(struct.pack("<I", len(table)) + b"\x01\x00" + packed)
    ident = "62D8D2F9B0F66F4F2C4A1F2B2BA7A1D3"
    return ('<x:xmpmeta xmlns:x="adobe:ns:meta/">\n <rdf:RDF>\n  <rdf:Description rdf:about=""\n'
            '   crs:PresetType="Look" crs:SupportsAmount="True"\n'
            '   crs:RGBTable="%s"\n   crs:Table_%s="%s">\n'
            '   <crs:Name>\n    <rdf:Alt>\n     <rdf:li xml:lang="x-default">Vintage 07</rdf:li>\n'
            '    </rdf:Alt>\n   </crs:Name>\n'
            '   <crs:Group>\n    <rdf:Alt>\n     <rdf:li xml:lang="x-default">Vintage</rdf:li>\n'
            '    </rdf:Alt>\n   </crs:Group>\n'
            '  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n' % (ident, ident, encoded)).encode()


def preset_text():
    return ('<x:xmpmeta xmlns:x="adobe:ns:meta/">\n <rdf:RDF>\n  <rdf:Description rdf:about=""'
            ' crs:PresetType="Normal" crs:HasSettings="True" crs:Exposure2012="+0.50"'
            ' crs:WhiteBalance="Custom" crs:Temperature="5200" crs:Tint="+8"'
            ' crs:CropLeft="0.1" crs:CropTop="0.05" crs:CropRight="0.9" crs:CropBottom="0.95"'
            ' crs:CropAngle="-1.5" crs:ConvertToGrayscale="True" crs:LensProfileEnable="1"'
            ' crs:CameraProfile="Adobe Standard">\n'
            '   <crs:Name>\n    <rdf:Alt>\n     <rdf:li xml:lang="x-default">Built</rdf:li>\n'
            '    </rdf:Alt>\n   </crs:Name>\n'
            '   <crs:ToneCurvePV2012>\n    <rdf:Seq>\n     <rdf:li>0, 0</rdf:li>\n'
            '     <rdf:li>64, 56</rdf:li>\n     <rdf:li>255, 255</rdf:li>\n    </rdf:Seq>\n'
            '   </crs:ToneCurvePV2012>\n'
            '   <crs:Look>\n    <rdf:Description crs:Name="Vintage 07" crs:Amount="0.6"/>\n'
            '   </crs:Look>\n'
            '  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n').encode()


def edit_json(exposure=0.5):
    """A stored edit with a value in every kind of nested record; the reader fills the rest."""
    return {
        "schema": 1, "exposure": exposure, "contrast": -12, "curve": [[0, 0], [0.4, 0.5], [1, 1]],
        "look": "Vintage 07.xmp", "cropX": 0.1, "cropW": 0.8, "quarterTurns": 1,
        "uprightLines": [[0.1, 0.1, 0.1, 0.9], [0.9, 0.1, 0.8, 0.9]],
        "layers": [
            {"id": "6F1C7A52-3E1B-4B1F-9C55-2B7E6A0D4E11", "kind": "radial", "exposure": 0.3,
             "parts": [{"id": "0B8E3A3F-7C1D-4E2A-8F4B-5D6C7E8F9A01", "kind": "luminance",
                        "op": "intersect"}]},
            {"id": "A1B2C3D4-E5F6-4789-8ABC-DEF012345678", "kind": "brush",
             "strokes": [{"points": [[0.2, 0.2], [0.3, 0.25]], "radius": 0.05, "feather": 0.5,
                          "flow": 1, "erase": False}]},
        ],
        "colorRanges": [{"id": "11111111-2222-4333-8444-555555555555", "hue": 120, "sat": 10}],
        "gradeShadows": {"hue": 200, "amount": 20},
        "retouch": [{"id": "99999999-8888-4777-8666-555555555555", "points": [[0.5, 0.5]],
                     "radius": 0.02}],
    }


# --- NeoFinder catalogues ----------------------------------------------------------------

def neofinder(slots, chunks=b"", thumbs=(), trailer=(), files=3, folders=1, record=12,
              list_end=True):
    """Header, 36-byte slots (number, parent, size, flags, count, created, modified), the chunk
    list, the thumbnail section and the trailer's (kind, payload) blocks."""
    head = bytearray(200)
    head[0:8] = b"2DOOWDER"
    struct.pack_into("<QQQQ", head, 16, files, folders, 2_000_000_000, 1_000_000)
    struct.pack_into("<I", head, 56, len(slots))
    struct.pack_into("<I", head, 76, 33_000_000)
    body = b"".join(struct.pack("<IIQIIIII", n, parent, size, flags, count, 0, created, modified)
                    for n, parent, size, flags, count, created, modified in slots)
    out = bytes(head) + body + chunks + (b"DAEDFEEB" if list_end else b"")
    out += b"TAEMFAOL" + struct.pack("<III", 0, len(thumbs), record)
    out += b"".join(struct.pack("<III", e, 0, len(j)) + bytes(record - 12) for e, j in thumbs)
    out += b"".join(j for _, j in thumbs)
    out += b"".join(struct.pack("<III", 0, len(p), k) + p for k, p in trailer)
    return out


def neo_chunk(entry, kind, payload):
    return struct.pack("<III", entry, len(payload), kind) + payload


def neo_camera(make, model, at=87):
    lengths = struct.pack("<IHHHHH", 8, len(make), len(model), 3, 0, 0)
    return bytes(at) + lengths + bytes(5) + make + model + b"xyz"


def neo_fields(lens, year=2024):
    date = struct.pack("<H", year) + bytes([3, 9, 18, 45, 2])
    return (struct.pack("<HH", len(lens), 2) + lens + struct.pack("<HH", len(date), 20) + date)


def neofinder_seeds():
    folder = 0x80000000
    jpeg = b"\xff\xd8\xff\xe0" + bytes(12) + b"\xff\xd9"
    rich = neofinder(
        [(1, 0, 3000, folder, 2, 50, 60), (2, 1, 2000, 0, 0, 32_000_000, 32_000_000),
         (3, 1, 1000, 0, 0, 0, 0), (4, 0, 500, 0, 0, 70, 70)],
        neo_chunk(1, 1, b"Boda") + neo_chunk(2, 1, b"IMG_0001.CR3") + neo_chunk(4, 1, b"a/b") +
        neo_chunk(2, 65538, bytes(4) + struct.pack(">HH", 6000, 4000)) +
        neo_chunk(2, 65542, neo_camera(b"Canon", b"Canon EOS R5")) +
        neo_chunk(3, 65542, neo_camera(b"Leica", b"M10", 5)) +
        neo_chunk(2, 65544, neo_fields(b"RF24-70mm")),
        thumbs=[(2, jpeg), (3, b"\x00\xd8\x00\x00"), (9, jpeg), (4, jpeg)], record=16,
        trailer=[(1, b"Disco A"), (31, b"1234-ABCD")])
    damaged = neofinder([(0, 0, 0, 0, 0, 0, 0)] * 3, files=1234, folders=56)
    # A loop of three folders, a self parent, a parent above N, and a deep descending chain.
    tangled = neofinder(
        [(1, 2, 0, folder, 1, 0, 0), (2, 3, 0, folder, 1, 0, 0), (3, 1, 0, folder, 1, 0, 0),
         (4, 4, 10, 0, 0, 1, 1), (5, 99, 10, 0, 0, 1, 1)] +
        [(k, k + 1, 0, folder, 1, 0, 0) for k in range(6, 220)] + [(220, 0, 0, folder, 1, 0, 0)],
        neo_chunk(1, 1, b".") + neo_chunk(2, 1, b"..") + neo_chunk(6, 1, b"x\x00y"),
        thumbs=[(6, jpeg), (1, jpeg)])
    truncated = rich[:len(rich) - 40]
    zero_stop = neofinder([(1, 0, 0, 0, 0, 0, 0)], neo_chunk(0, 0, b"") + b"junk",
                          thumbs=[(1, jpeg)], trailer=[(1, b"")])
    for name, data in (("rich.neofinder7", rich), ("damaged.neofinder7", damaged),
                       ("tangled.neofinder7", tangled), ("truncated.neofinder7", truncated),
                       ("zero-stop.neofinder7", zero_stop)):
        put("neofinder", name, data)


def write_seeds():
    cr2 = fixture("raw/canon-eos-30d_IMG_5952.CR2", 100_000)
    cr2_350d = fixture("raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2")
    dngs = {
        "6d.dng": fixture("raw/canon-eos-6d_acr-lossy-linear.dng", 150_000),
        "350d.dng": fixture("raw-stripped/exiftool_canon-eos-350d_DNG.dng"),
        "iphone.dng": fixture("raw-stripped/exiv2_iphone12pro_proraw_IMG_1361.dng"),
        "leica.dng": fixture("raw-stripped/filetype_leica-m10_truncated-100000.dng"),
    }
    built = {
        "built-le.cr2": exif_tiff(True),
        "built-be.cr2": exif_tiff(False),
        "built-loop.cr2": exif_tiff(True, loop=True),
        "built-le.dng": exif_tiff(True, dng=True),
        "built-be.dng": exif_tiff(False, dng=True),
    }

    for target in ("cr2", "tiff"):
        put(target, "30d.cr2", cr2)
        put(target, "350d.cr2", cr2_350d)
        for name, data in list(dngs.items()) + list(built.items()):
            put(target, name, data)
    # The 6D DNG's first lossy tile, a JPEG stream of its own, for the walk of its markers.
    lossy = fixture("raw/canon-eos-6d_acr-lossy-linear.dng")
    put("cr2", "6d-lossy-tile.jpg", lossy[203486:203486 + 42159] if lossy else None)
    put("tiff", "photoshop.tif", fixture("tiff/canon-eos-6d_photoshop-lzw_example.tif"))
    for name in ("Canon_EOS_550D.dcp", "Canon_EOS_5D_Mark_II.dcp"):
        put("tiff", name, fixture("dcp/" + name))

    r6 = fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3")
    if r6:
        put("cr3", "r6-moov.cr3", r6[:36560])
        # moov, the XMP box and the preview box's header, without the preview JPEG.
        put("cr3", "r6-headers.cr3", r6[:102120 + 256])
        cmts = {"CMT1": (312, 520), "CMT2": (832, 1544), "CMT3": (2376, 13832)}
        for name, (offset, size) in cmts.items():
            put("tiff", "r6-" + name, r6[offset + 8:offset + size])
        put("makernote", "r6-CMT3", r6[2376 + 8:2376 + 13832])
    put("cr3", "built.cr3", cr3_built())

    put("makernote", "30d", maker_note_of_cr2(cr2))
    put("makernote", "350d", maker_note_of_cr2(cr2_350d))
    put("makernote", "built-le", maker_note_block(True))
    put("makernote", "built-be", maker_note_block(False))
    put("makernote", "older-le", older_maker_note(True))
    put("makernote", "older-be-hostile", older_maker_note(False, True))

    for rel in ("jpeg/canon-eos-20d_downscaled.jpg", "png/adobergb-xmp_example.png",
                "tiff/canon-eos-6d_photoshop-lzw_example.tif", "heif/iphone-xr_IMG_3578.heic"):
        put("rendered", os.path.basename(rel), fixture(rel))
    # Past the EXIF block and the frame header; the scan is not read.
    put("rendered", "sx60hs-head.jpg", fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", 65_536))
    thumb = cr2[76800:76800 + 6555] if cr2 else None
    put("rendered", "thumb-exif-le.jpg", jpeg_with_exif(thumb, exif_tiff(True)))
    put("rendered", "thumb-exif-be.jpg", jpeg_with_exif(thumb, exif_tiff(False)))
    put("rendered", "exif.png", png(4, 3, exif_tiff(False)))
    put("rendered", "built.tif", exif_tiff(True))

    # The decoder: small JPEGs, PNGs and TIFFs; the first byte picks size limit and turn.
    put("decode", "cr2-thumb", b"\x18" + thumb if thumb else None)
    put("decode", "20d", b"\x01" + (fixture("jpeg/canon-eos-20d_downscaled.jpg") or b""))
    if r6:
        put("decode", "r6-thumb", b"\x0e" + r6[18288:18288 + 16005])
    put("decode", "png", b"\x20" + png(40, 30))
    put("decode", "tif", b"\x0c" + (fixture("tiff/canon-eos-6d_photoshop-lzw_example.tif") or b""))
    put("decode", "heic", b"\x00" + (fixture("heif/iphone-xr_IMG_3578.heic") or b""))

    # Damaged samples that once broke a reader: JPEGs cut inside their scan header or with a
    # bogus Huffman table, a CR2 whose preview is cut so, a recipe whose suffix holds a NUL.
    for name in ("rendered-meta_jpeg-cut-in-sos-header.jpg",
                 "rendered-meta_jpeg-bogus-huffman-table.jpg"):
        data = fixture("hostile/" + name)
        put("rendered", name, data)
        put("decode", name, b"\x05" + data if data else None)
    cut_cr2 = fixture("hostile/image-decode_cr2-preview-cut-in-sos-header.CR2")
    put("cr2", "preview-cut-in-sos-header.cr2", cut_cr2)
    put("archive_media", "preview-cut-in-sos-header.cr2", b"\x01" + cut_cr2 if cut_cr2 else None)
    put("recipes", "suffix-nul.json", fixture("hostile/export-recipe_suffix-nul-cr2.json"))

    # The archive's per-file readers: the first byte picks the extension (0 cr3, 1 cr2, 2 dng,
    # 3 jpg, 5 png, 7 nef, 8 raf, 9 gif, 10 bmp, 12 psd; see fuzz_archive_media.cpp).
    twenty = fixture("jpeg/canon-eos-20d_downscaled.jpg") or b""
    if r6:
        put("archive_media", "r6.cr3", b"\x00" + r6)
    put("archive_media", "30d-head.cr2", b"\x01" + cr2 if cr2 else None)
    put("archive_media", "6d-head.dng", b"\x02" + (dngs["6d.dng"] or b""))
    put("archive_media", "thumb-exif.jpg", b"\x03" + jpeg_with_exif(thumb, exif_tiff(True))
        if thumb else None)
    put("archive_media", "exif.png", b"\x05" + png(4, 3, exif_tiff(False)))
    put("archive_media", "built.nef", b"\x07" + exif_tiff(False, dng=True))
    raf = bytearray(b"FUJIFILMCCD-RAW 0201FF383501" + bytes(132))
    struct.pack_into(">II", raf, 84, 160, len(twenty))
    put("archive_media", "built.raf", b"\x08" + bytes(raf) + twenty)
    put("archive_media", "1x1.gif", b"\x09" + bytes.fromhex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b"))
    rows = bytes([0, 0, 255] * 4) * 2
    put("archive_media", "4x2.bmp", b"\x0a" + b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
        + struct.pack("<IiiHHIIiiII", 40, 4, 2, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows)
    thumb_resource = struct.pack(">I", 28 + len(twenty)) + bytes(28) + twenty
    resources = b"8BIM" + struct.pack(">H", 1036) + b"\0\0" + thumb_resource
    resources += b"\0" * (len(resources) % 2)
    put("archive_media", "thumb.psd", b"\x0c" + b"8BPS" + struct.pack(">H", 1) + bytes(6)
        + struct.pack(">HIIHH", 3, 91, 150, 8, 3) + struct.pack(">II", 0, len(resources))
        + resources + struct.pack(">I", 0))

    # Sidecars: the real foreign one, ours, and small shapes the merge treats differently.
    put("xmp", "acr-6d.xmp", fixture("xmp-sidecars/canon-eos-6d_acr-lossy-linear.xmp"))
    put("xmp", "ours.xmp", sidecar(
        ' xmp:Rating="3" xmp:Label="Red" exif:DateTimeOriginal="2024-01-02T03:04:05"'
        ' photoshop:City="C&amp;D" photoshop:Country="Argentina" Iptc4xmpExt:Event="Boda"',
        bag("dc:subject", "Bag", ["uno", "a &lt; b"]) + bag("dc:creator", "Seq", ["Ana"]) +
        bag("dc:rights", "Alt", ["(c) Ana"]) + bag("lr:hierarchicalSubject", "Bag", ["A|B"])))
    put("xmp", "elements.xmp", sidecar(
        "", "<xmp:Rating>-1</xmp:Rating><xmp:Label>Blue</xmp:Label>"
        "<photoshop:City>X</photoshop:City><dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>"
        "One</rdf:li><rdf:li xml:lang='en'>Two</rdf:li></rdf:Alt></dc:rights>"))
    put("xmp", "self-closing.xmp", sidecar(' xmp:Rating="1" foo:a="x/>y"', closed=False))
    put("xmp", "foreign-clean.xmp", sidecar(' foo:Keep="1"', "\n   <foo:Also>2</foo:Also>"))

    for name in ("Canon_EOS_550D.dcp", "Canon_EOS_5D_Mark_II.dcp", "Canon_EOS_R.dcp"):
        put("dcp", name, fixture("dcp/" + name))
    put("dcp", "built-le.dcp", dcp_built(True))
    put("dcp", "built-be.dcp", dcp_built(False))
    # The 6D profile's big look table, cut: its directory and the start of the tables.
    put("dcp", "Canon_EOS_6D-head.dcp", fixture("dcp/Canon_EOS_6D.dcp", 65_536))

    # Stored edits and histories: a full one, a sparse one, and the empty object.
    put("edit", "full.json", json.dumps(edit_json()).encode())
    put("edit", "sparse.json", b'{"exposure": 1.25, "layers": [{"kind": "linear"}]}')
    put("edit", "empty.json", b"{}")
    history = [{"label": "Importar", "edit": {"schema": 1}, "profile": "", "at": 1700000000},
               {"label": "Exposici\u00f3n +0,50", "edit": edit_json(), "profile": "Adobe Color",
                "at": 1700000060.5}]
    put("history", "two.json", json.dumps(history).encode())
    put("history", "empty.json", b"[]")
    # The export recipe list: two complete recipes, and the empty list.
    recipe = {"id": "9B1DEB4D-3B7D-4BAD-9BDD-2B0D7B3DCB6D", "name": "Web \u00b7 2048",
              "enabled": False, "maxPixel": 2048, "quality": 0.9, "includeMetadata": True,
              "includePeople": False, "suffix": "-web", "subfolder": "web",
              "destination": "disk", "smugFolder": "2026", "smugAlbum": ""}
    smug = dict(recipe, id="1B4E28BA-2FA1-41D2-883F-0016D3CCA427", destination="smugmug")
    put("recipes", "two.json", json.dumps([recipe, smug]).encode())
    put("recipes", "empty.json", b"[]")

    put("lcp", "built.lcp", lcp_text())
    put("look", "built-2.xmp", look_text(2))
    put("look", "built-5.xmp", look_text(5, 1.5))

    for name in ("Cyanotype_Classic.xmp", "Kodak_Portra_400.xmp", "Kodak_Tri-X_400.xmp"):
        put("preset", name, fixture("camera-raw-presets/" + name))
    put("preset", "built.xmp", preset_text())
    # Numbers at the ends of the double range, for the arithmetic done with them.
    huge = preset_text().replace(b'CropLeft="0.1"', b'CropLeft="-1e308"')
    huge = huge.replace(b'CropRight="0.9"', b'CropRight="1.7e308"')
    put("preset", "huge.xmp", huge.replace(b'crs:Amount="0.6"', b'crs:Amount="1e307"'))
    # Lightroom develop text: the shared smart-collection rules, and one photo's settings with a
    # look, a tone curve and a radial and a linear correction.
    put("lua", "rules.txt", fixture("lightroom/lron_smart_collection_rules.txt"))
    put("lua", "develop.txt",
        b's = { Exposure2012 = 0.5, ConvertToGrayscale = true, WhiteBalance = "Custom",\n'
        b'  Temperature = 5500, ToneCurvePV2012 = { 0, 0, 128, 140, 255, 255 },\n'
        b'  Look = { Name = "Vintage", Amount = 0.5 }, ProcessVersion = "11.0",\n'
        b'  MaskGroupBasedCorrections = {\n'
        b'    { CorrectionName = "Cara", LocalExposure2012 = 0.25, CorrectionMasks = {\n'
        b'      { What = "Mask/CircularGradient", Left = 0.1, Right = 0.5, Flipped = true } } },\n'
        b'    { LocalContrast2012 = -0.3, CorrectionMasks = {\n'
        b'      { What = "Mask/Gradient", FullX = 0.1, MaskInverted = 1 } } } },\n'
        b'  Name = "esc\\"aped \\300\\\nline" }\n')
    neofinder_seeds()


def main():
    global FIXTURES, OUT
    args = argparse.ArgumentParser(description="Writes the fuzz targets' seed corpora.")
    args.add_argument("fixtures", nargs="?", default=FIXTURES)
    args.add_argument("--out", help="the folder to hold corpus-<target>/ (default: fuzz/)")
    options = args.parse_args()
    FIXTURES = os.path.abspath(options.fixtures)
    if options.out:
        OUT = os.path.abspath(options.out)
        for folder in glob.glob(os.path.join(OUT, "corpus-*")):
            shutil.rmtree(folder)
    write_seeds()
    if MISSING and os.environ.get("CI"):
        print("%d sample files missing under %s: CI is set, so the seeds fail instead of going "
              "without them" % (len(MISSING), FIXTURES), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
