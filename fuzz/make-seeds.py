#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into a folder, generated from sample texts.

The seeds are made here rather than kept as binary files: each is a small, readable input of
the kind the target takes (a selector byte or two, then the text)."""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else "build/fuzz/corpus"
here = os.path.dirname(os.path.abspath(__file__))

texts = [
    "line one\r\nline two\r\n".encode(),
    "a\tb  c    d\n\n  \n;comment\nmov a,1 ;load\n".encode(),
    'int x; /* block */ // line\n"str // not" \\" x\n'.encode(),
    "日本語のテキスト、ｶﾀｶﾅ、ＡＢＣ、ひらがな。\r\n".encode("cp932"),
    "\x1b$B$3$s$K$A$O\x1b(B abc\r\n".encode(),
    "=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?= plain\r\n".encode(),
    "begin 644 f\n#86)C\n`\nend\n".encode(),
    "soft=\r\nbreak =3D=41\r\n".encode(),
    "QUJDREVGRw==\r\n".encode(),
    '<HTML><BODY><A HREF="x.html">x</A><IMG SRC="y.png">&amp;&lt;</BODY></HTML>\r\n'.encode(),
    "<table><tr><td>a</td><td>b<table><tr><td>c</td></tr></table></td></tr></table>\r\n".encode(),
    "<!-- c --><span style=x>s</span><ruby>r</ruby>\r\n".encode(),
    "a,b,c\r\n1\t2\t3\r\n".encode(),
    '"a,b","say ""hi""","l1\r\nl2\rx"\r\n"open\t"x"y\t""\r\n"unclosed,\r\n'.encode(),
    bytes(range(256)),
]
# Hostile lines for the converters: exactly the line reader's 16383 bytes and one more, the
# end-of-file byte of text mode inside a text, NUL bytes inside a file.
texts += [
    b"x" * 16382 + b"\n" + b"next\r\n",
    b"\x82\xa0" * 8191 + b"\x82" + b"\xa0\r\n",
    b"y" * 16384 + b"\n" + b"\t" * 16384,
    b"before\x1aafter\r\n\x1a\r\n",
    b"nul\x00inside\r\n\x00\x00\r\nend",
]
sample = os.path.join(here, "..", "samples", "sample-sjis.txt")
if os.path.exists(sample):
    texts.append(open(sample, "rb").read())

def write(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

for i, text in enumerate(texts):
    for selector in range(0, 256, 17):
        write("converters_fuzz", f"seed-{i}-{selector}", bytes([selector]) + text)
        write("entry_fuzz", f"seed-{i}-{selector}", bytes([selector | 1, 4, 0]) + text)


# The line-routine targets read a capacity byte before each line (mostly 0 to 239; 240 and up
# pick sizes around the converters' buffers, 255 being 32768).
capacities = [0, 1, 2, 3, 5, 7, 8, 16, 31, 79, 80, 200, 246, 251, 252, 253, 255]


def with_capacities(text, offset=0):
    lines = text.splitlines(keepends=True) or [b""]
    return b"".join(bytes([capacities[(i + offset) % len(capacities)]]) + line
                    for i, line in enumerate(lines))


def plain_lines(text):
    return text


# Target, selector, parameter bytes before the lines, whether a capacity precedes each line.
line_targets = [
    ("lines_fuzz", 0, [b"\x00\x00\x00\x00", b"\xff\xff\xff\xf0"], None),
    ("lines_fuzz", 1, [b""], with_capacities),
    ("lines_fuzz", 2, [b"\x00", b"\x01", b"\x02"], with_capacities),
    ("lines_fuzz", 3, [b""], with_capacities),
    ("japanese_fuzz", 0, [bytes([k]) for k in range(8)], with_capacities),
    ("japanese_fuzz", 1, [bytes([k]) for k in range(10)], with_capacities),
    ("japanese_fuzz", 2, [b"\x00", b"\x01"], with_capacities),
    ("japanese_fuzz", 3, [b""], plain_lines),
    ("transfer_fuzz", 0, [b""], with_capacities),
    ("transfer_fuzz", 1, [b""], with_capacities),
    ("transfer_fuzz", 2, [b"\x00\x00", b"\x07\x05", b"\xfe\x30"], plain_lines),
    ("transfer_fuzz", 3, [b""], with_capacities),
    ("html_lines_fuzz", 0, [b"\x00", b"\x01"], with_capacities),
    ("html_lines_fuzz", 1, [bytes([k]) for k in range(5)], with_capacities),
    ("html_lines_fuzz", 2, [b"\x00", b"\x01"], with_capacities),
    ("html_lines_fuzz", 3, [b"\x00", b"\x01"], with_capacities),
    ("html_lines_fuzz", 4, [bytes([k]) for k in range(5)], plain_lines),
    ("html_lines_fuzz", 5, [b""], plain_lines),
    ("html_lines_fuzz", 6, [b"\x03", b"\x07", b"\x00"], with_capacities),
]
for target, selector, params, shape in line_targets:
    for i, text in enumerate(texts):
        for k, param in enumerate(params):
            if shape is None:
                body = text[:64]
                rows = b"".join(bytes([16, capacities[j % len(capacities)]]) + body[j:j + 16]
                                for j in range(0, len(body), 16))
                data = rows
            else:
                data = shape(text) if shape is plain_lines else shape(text, k)
            write(target, f"seed-{selector}-{i}-{k}", bytes([selector]) + param + data)

table_docs = [
    b"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
    b"<TABLE><TR><TD> x \r\n</TD><td><table><tr><td>in</td><td>in2</td></tr>"
    b"<tr><td>in3</td></tr></table></td><td>after</td></tr></TABLE>",
    b"<td>cell before any table</td><table><td>no row<tr><td>r</table>",
    b"<table>" * 3000,
    b"<table><tr><td>" * 2000 + b"deep" + b"</td></tr></table>" * 2000,
    b"<table><tr>" + b"<td>w</td>" * 5000 + b"</tr></table>",
    b"<!-- <table> --><table><tr><td>1<!--x--></td></tr></table><!-- open",
    b"<table\x00><tr><td>nul</td></tr></table>",
    b"<table><tr><th>h,1</th><TH>\"q\"</th><tr><td>a&#10;b<td>&#13;&#1</table>",
    b"<table><td>x<tr><table><tr><td>n</table><table></table><td>y<tr><table><td>z",
    b"<",
    b"",
]
for i, doc in enumerate(table_docs + texts):
    for selector in (0, 1):
        write("tables_fuzz", f"seed-{i}-{selector}", bytes([selector]) + doc)


def le32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


def field(s):
    return s + b"\0"


def mirl_text_item(name, text, size=None):
    size = str(len(text) + 1).encode() if size is None else size
    return (b"\x01" + field(name) + field(b"1f") + field(b"0") + b"\x02" + field(size) +
            field(b"TEXT") + b"\x03" + text + b"\0")


def split_files(parts, present=0xFF):
    # The exchange target's layout: a presence byte, a 16-bit size for each part but the last.
    head = bytes([present])
    for part in parts[:-1]:
        head += len(part).to_bytes(2, "big")
    return head + b"".join(parts)


mirl_folders = [
    (b"", b""),
    (mirl_text_item(b"", b"line\r\n\ttab"), mirl_text_item(b"name", b"text")),
    (mirl_text_item(b"big", b"x", b"2147483647"), mirl_text_item(b"neg", b"x", b"-1")),
    (mirl_text_item(b"huge", b"x", b"99999999999999999999999"), mirl_text_item(b"z", b"", b"0")),
    (mirl_text_item(b"cut", b"truncated text")[:-6], b"\x01" + field(b"only a name")),
    (b"\x04\0" * 10000, b"\x05" * 100 + mirl_text_item(b"after", b"stray ends")),
    (b"\x04" + field(b"f") + mirl_text_item(b"", b"in") + b"\x05" + b"\x30" +
     field(b"3") + field(b"BIN") + b"\x03ab\0" + b"\x30" + field(b"3") + field(b"TEXT") +
     b"\x03cd\0", b"\x06junk"),
    (b"\x01" + b"n" * 30000, b"\x01" + field(b"x") + field(b"0x") + field(b"") + b"\x02"),
]
for i, (history, regist) in enumerate(mirl_folders):
    for present in (3, 1, 2, 0):
        write("exchange_fuzz", f"mirl-{i}-{present}",
              b"\x00" + split_files([history, regist], present))

lumeto_folders = [
    (b"", b"", b""),
    (le32(0), le32(0), le32(0)),
    (le32(2) + le32(5) + b"hello" + le32(3) + b"a\nb",
     le32(3) + le32(12) + b"%ClipHistory" + le32(2) + b"t1" + le32(3) + b"t\t2",
     le32(3) + le32(0) + le32(3) + b"one" + le32(3) + b"two"),
    (le32(0x7FFFFFFF) + le32(1) + b"x", le32(0x7FFFFFFF), le32(0x7FFFFFFF)),
    (le32(-1) + le32(-5) + b"neg", le32(-2) + le32(-1), le32(-2) + le32(-1)),
    (le32(3) + le32(0x7FFFFFFF) + b"short", le32(2) + le32(1), le32(2) + le32(0x7FFFFFFF) + b"t"),
    (le32(1)[:3], le32(1) + le32(4) + b"ab", le32(2)),
    (le32(2) + le32(6) + b"nul\0in" + le32(0), le32(1) + le32(0), le32(1) + le32(2) + b"\0x"),
    (le32(5000) + le32(0) * 5000, le32(3000) + le32(1) * 3000 + b"t" * 3000,
     le32(3000) + le32(0) * 3000),
]
for i, files in enumerate(lumeto_folders):
    for present in (7, 6, 5, 3, 1, 0):
        write("exchange_fuzz", f"lumeto-{i}-{present}", b"\x01" + split_files(list(files), present))

# Writer lists: a count, then per record a selector byte (kind index in the low bits: 0 item,
# 1 folder, 2 history; a parent byte follows the id when 0x30 is set), an id, the parent, a title
# and a text, each string a length byte and its bytes.
def record(how, rid, parent, title, text):
    parent_byte = bytes([parent & 0xFF]) if how & 0x30 else b""
    return (bytes([how, rid & 0xFF]) + parent_byte + bytes([len(title)]) + title +
            bytes([len(text)]) + text)


writer_lists = [
    bytes([0]),
    bytes([1]) + record(0x00, 1, 0, b"no history", b"x"),
    bytes([3]) + record(0x02, 0, 0, b"hist", b"") + record(0x10, 1, 0, b"a", b"in history") +
    record(0x00, 2, 0, b"top\ttitle\n", b"top text"),
    bytes([4]) + record(0x00, 3, 0, b"first", b"lost") + record(0x02, 4, 0, b"h", b"") +
    record(0x10, 5, 4, b"", b"child text longer than thirty-two bytes\n\tend") +
    record(0x03, 6, 0, b"second history", b""),
    bytes([2]) + record(0x02, 0xFF, 0, b"negative id", b"") + record(0x00, 1, 0, b"t", b"x"),
]
for i, data in enumerate(writer_lists):
    write("exchange_fuzz", f"writer-{i}", b"\x02" + data)

# Streams: a mode byte (1 text, 2 padding in front, 4 write instead of read), the padding's
# size, a capacity byte and two bytes choosing the sequence of reads, then the file. The
# padding puts a CR LF, a 0x1A or a long line across the 64 KiB refill.
stream_texts = texts[:4] + texts[-6:] + [b"\r" * 40 + b"\n\r\n\x1a\r\n", b"\r\n" * 20000]
for i, text in enumerate(stream_texts):
    for how in range(8):
        for k, pad in enumerate((65535, 65530, 1)):
            head = bytes([how, pad >> 8, pad & 0xFF, capacities[(i + k) % len(capacities)], i, k])
            write("streams_fuzz", f"seed-{i}-{how}-{k}", head + text)
