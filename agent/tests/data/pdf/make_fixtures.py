#!/usr/bin/env python3
"""Writes the small PDF files the renderer tests use (standard library only).

    python3 make_fixtures.py              # test fixtures into this folder
    python3 make_fixtures.py --bench DIR  # A4 documents of 20 and 100 pages for the benchmarks
"""
import hashlib
import os
import random
import sys
import zlib

A4 = (595.28, 841.89)
LETTER = (612, 792)


def num(v):
    if isinstance(v, int):
        return str(v)
    s = ("%.4f" % v).rstrip("0").rstrip(".")
    return s if s else "0"


class Pdf:
    def __init__(self):
        self.objs = []

    def reserve(self):
        self.objs.append(None)
        return len(self.objs)

    def set(self, n, body):
        self.objs[n - 1] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        n = self.reserve()
        self.set(n, body)
        return n

    def stream(self, data, extra="", compress=True):
        if compress:
            data = zlib.compress(data, 9)
            extra += " /Filter /FlateDecode"
        return self.add(b"<< /Length %d%s >>\nstream\n" % (len(data), extra.encode()) + data + b"\nendstream")

    def build(self, root, encrypt=None, file_id=None):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for i, body in enumerate(self.objs, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objs) + 1)
        for off in offsets:
            out += b"%010d 00000 n \n" % off
        trailer = "trailer\n<< /Size %d /Root %d 0 R" % (len(self.objs) + 1, root)
        if encrypt:
            trailer += " /Encrypt %d 0 R" % encrypt
        if file_id:
            trailer += " /ID [<%s> <%s>]" % (file_id.hex(), file_id.hex())
        out += (trailer + " >>\nstartxref\n%d\n%%%%EOF\n" % xref).encode()
        return bytes(out)


def helvetica(pdf):
    return pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")


def page_tree(pdf, pages_ref, kids, count=None):
    pdf.set(pages_ref, "<< /Type /Pages /Kids [%s] /Count %d >>"
            % (" ".join("%d 0 R" % k for k in kids), len(kids) if count is None else count))


def simple_page(pdf, pages_ref, size, content, font=None, annots=None, extra=""):
    res = "<< /Font << /F1 %d 0 R >> >>" % font if font else "<< >>"
    c = pdf.stream(content)
    a = " /Annots [%s]" % " ".join("%d 0 R" % x for x in annots) if annots else ""
    return pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Resources %s /Contents %d 0 R%s%s >>"
                   % (pages_ref, num(size[0]), num(size[1]), res, c, a, extra))


def text_content(lines, x=72, y=760, size=12):
    parts = ["BT /F1 %d Tf %d TL %s %s Td" % (size, size + 4, num(x), num(y))]
    for ln in lines:
        parts.append("(%s) Tj T*" % ln.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)"))
    parts.append("ET")
    return "\n".join(parts).encode()


def catalog(pdf, pages_ref, extra=""):
    return pdf.add("<< /Type /Catalog /Pages %d 0 R%s >>" % (pages_ref, extra))


def doc_with_pages(sizes, content_for):
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    kids = [simple_page(pdf, pages, s, content_for(i), font) for i, s in enumerate(sizes)]
    page_tree(pdf, pages, kids)
    return pdf.build(catalog(pdf, pages))


def a4_document():
    """Text, filled and stroked shapes and a square annotation without an
    appearance stream (drawn only when annotations are rendered)."""
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    body = text_content(["QIV Print Agent - halaman uji A4", "Baris kedua dengan angka 0123456789",
                         "Huruf miring, garis dan kotak berwarna di bawah."], size=16)
    body += b"\n1 0 0 rg 72 500 200 120 re f\n0 0 1 RG 4 w 320 500 m 520 620 l S\n0 0.6 0 rg 300 300 m 400 420 l 500 300 l f\n"
    annot = pdf.add("<< /Type /Annot /Subtype /Square /Rect [72 150 272 250] /C [0 0 1] /IC [1 1 0] /BS << /W 6 >> /F 4 >>")
    kid = simple_page(pdf, pages, A4, body, font, annots=[annot])
    page_tree(pdf, pages, [kid])
    return pdf.build(catalog(pdf, pages))


def letter_document():
    sizes = [LETTER, A4, (300, 200)]
    return doc_with_pages(sizes, lambda i: text_content(["Letter document, page %d of 3" % (i + 1)], y=150))


def many_pages(n):
    return doc_with_pages([(72, 72)] * n, lambda i: text_content(["%d" % (i + 1)], x=10, y=30, size=20))


def no_pages():
    pdf = Pdf()
    pages = pdf.reserve()
    page_tree(pdf, pages, [])
    return pdf.build(catalog(pdf, pages))


def tiny_page():
    return doc_with_pages([(0.1, 0.1)], lambda i: b"0 0 0 rg 0 0 0.1 0.1 re f")


def missing_page_three():
    """Five pages announced, only two present: page 3 cannot be loaded."""
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    kids = [simple_page(pdf, pages, A4, text_content(["page %d" % (i + 1)]), font) for i in range(2)]
    page_tree(pdf, pages, kids, count=5)
    return pdf.build(catalog(pdf, pages))


def zero_width_page():
    """A crop box outside the media box leaves a page of zero size; page 2 of 2."""
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    ok = simple_page(pdf, pages, A4, text_content(["fine"]), font)
    bad = simple_page(pdf, pages, A4, text_content(["cropped away"]), font, extra=" /CropBox [1000 1000 1200 1200]")
    page_tree(pdf, pages, [ok, bad])
    return pdf.build(catalog(pdf, pages))


def filled_form():
    """A text field whose value exists only in the field dictionary (no
    appearance stream): it shows up only when the form layer is drawn."""
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    field = pdf.reserve()
    kid = simple_page(pdf, pages, A4, text_content(["Nama:"], y=700, size=18), font, annots=[field])
    pdf.set(field, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (nama) /V (TERISI 12345) /Rect [150 680 500 720]"
                   " /F 4 /P %d 0 R /DA (/Helv 24 Tf 0 0 0 rg) /MK << /BC [0 0 0] >> >>" % kid)
    page_tree(pdf, pages, [kid])
    helv = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    form = " /AcroForm << /Fields [%d 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv %d 0 R >> >> >>" % (field, helv)
    return pdf.build(catalog(pdf, pages, form))


# --- RC4 40-bit standard security handler (revision 2), user password set.
PAD = bytes.fromhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def password_protected(user=b"rahasia", owner=b"pemilik"):
    file_id = hashlib.md5(b"qiv password fixture").digest()
    perms = -44
    o = rc4(hashlib.md5((owner + PAD)[:32]).digest()[:5], (user + PAD)[:32])
    key = hashlib.md5((user + PAD)[:32] + o + (perms & 0xFFFFFFFF).to_bytes(4, "little") + file_id).digest()[:5]
    u = rc4(key, PAD)

    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    content_ref = pdf.reserve()
    data = rc4(hashlib.md5(key + content_ref.to_bytes(3, "little") + b"\0\0").digest()[:10],
               text_content(["secret page"]))
    pdf.set(content_ref, b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
    kid = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 %d 0 R >> >>"
                  " /Contents %d 0 R >>" % (pages, font, content_ref))
    page_tree(pdf, pages, [kid])
    enc = pdf.add("<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P %d >>" % (o.hex(), u.hex(), perms))
    return pdf.build(catalog(pdf, pages), encrypt=enc, file_id=file_id)


def unknown_security_handler():
    """Encrypted with a security handler the engine does not know."""
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    kid = simple_page(pdf, pages, A4, text_content(["locked"]), font)
    page_tree(pdf, pages, [kid])
    enc = pdf.add("<< /Filter /QivUnknownHandler /V 4 /R 4 /Length 128 >>")
    return pdf.build(catalog(pdf, pages), encrypt=enc, file_id=hashlib.md5(b"qiv unknown handler").digest())


def truncated():
    """The start of a valid file, cut inside its first object."""
    return a4_document()[:60]


def random_bytes():
    return random.Random(20261227).randbytes(4096)


# --- benchmark documents: text-heavy A4 pages with shapes and an image.
def bench_document(n):
    pdf = Pdf()
    pages = pdf.reserve()
    font = helvetica(pdf)
    w, h = 256, 256
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            pixels += bytes((x, y, (x * y) & 0xFF))
    img = pdf.stream(bytes(pixels), " /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
                     " /BitsPerComponent 8" % (w, h))
    words = ("faktur pembayaran jumlah barang harga total pajak pelanggan alamat tanggal nomor keterangan "
             "pengiriman gudang kasir").split()
    rnd = random.Random(7)
    kids = []
    for i in range(n):
        lines = ["Halaman %d dari %d" % (i + 1, n)]
        lines += [" ".join(rnd.choice(words) for _ in range(11)) for _ in range(40)]
        body = text_content(lines, x=56, y=800, size=10)
        body += b"\nq 180 0 0 180 360 60 cm /Im1 Do Q\n0.2 0.2 0.8 RG 1.5 w 56 250 m 300 250 l S\n"
        body += b"".join(b"0.%d 0.5 0.3 rg %d 60 20 %d re f\n" % (k, 60 + 28 * k, 20 + 15 * k) for k in range(9))
        c = pdf.stream(body)
        kids.append(pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 %d 0 R >>"
                            " /XObject << /Im1 %d 0 R >> >> /Contents %d 0 R >>" % (pages, font, img, c)))
    page_tree(pdf, pages, kids)
    return pdf.build(catalog(pdf, pages))


FIXTURES = {
    "a4.pdf": a4_document,
    "letter_3pages.pdf": letter_document,
    "pages_100.pdf": lambda: many_pages(100),
    "pages_101.pdf": lambda: many_pages(101),
    "no_pages.pdf": no_pages,
    "tiny_page.pdf": tiny_page,
    "missing_page3.pdf": missing_page_three,
    "zero_width_page2.pdf": zero_width_page,
    "form_filled.pdf": filled_form,
    "password.pdf": password_protected,
    "truncated.pdf": truncated,
    "unknown_security.pdf": unknown_security_handler,
    "random.pdf": random_bytes,
}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        os.makedirs(sys.argv[2], exist_ok=True)
        for n in (20, 100):
            with open(os.path.join(sys.argv[2], "a4_%d.pdf" % n), "wb") as f:
                f.write(bench_document(n))
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name, make in FIXTURES.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
