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
    bytes(range(256)),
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
