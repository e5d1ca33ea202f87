#!/usr/bin/env python3
"""Writes one input file per kind of text the converters take, each SIZE bytes (default 1 MiB),
generated the same way on every run from a few real Japanese lines.

    bench/make-inputs.py OUTDIR [SIZE]
"""
import base64
import binascii
import os
import quopri
import random
import sys

out = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 20
os.makedirs(out, exist_ok=True)
rng = random.Random(20261222)

LINES = [
    "クリップボードの履歴から定型文を呼び出して貼り付けます。",
    "全角の英数字ＡＢＣ１２３と半角のｶﾀｶﾅを含む行です。",
    "今日は晴れ、明日は雨の予報です。傘を忘れずに。",
    "東京都千代田区丸の内一丁目、電話番号は〇三の一二三四。",
    "ひらがなとカタカナ、そして漢字が混ざった日本語の文章。",
    "Plain ASCII words, numbers 12345 and punctuation; all mixed.",
    "表計算の列を区切る、カンマとタブ\tの入った行。",
]


def fill(make):
    parts, total = [], 0
    while total < size:
        piece = make()
        parts.append(piece)
        total += len(piece)
    return b"".join(parts)[:size]


def sjis_line():
    return rng.choice(LINES).encode("cp932") + b"\r\n"


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


sjis = fill(sjis_line)
# Cut at a line end so that every converter sees whole characters.
sjis = sjis[: sjis.rfind(b"\r\n") + 2]
text = sjis.decode("cp932")
write("sjis.txt", sjis)
write("euc.txt", text.replace("\r\n", "\n").encode("euc_jp", "replace"))
write("jis.txt", text.encode("iso2022_jp_ext", "replace"))
write("source.txt", fill(lambda: ("\t" * rng.randrange(3) + "int x = 1;    // note  " + " " * rng.randrange(9) +
                                  "/* c */ \"s//\";\r\n").encode()))
write("hex.txt", fill(lambda: " ".join("%02X" % rng.randrange(256) for _ in range(16)).encode() + b"\r\n"))
html_row = lambda: (
    '<TR><TD CLASS="c">%s &amp; more</TD><TD><A HREF="p%d.html">link</A> <IMG SRC="i%d.png" '
    'STYLE="x"></TD></TR>\r\n<!-- note -->\r\n' % (rng.choice(LINES), rng.randrange(1000), rng.randrange(1000))
).encode("cp932")
write("html.html", b"<HTML><BODY><TABLE>\r\n" + fill(html_row) + b"</TABLE></BODY></HTML>\r\n")
write("csv.txt", fill(lambda: ",".join(rng.choice(LINES)[:8] for _ in range(5)).encode("cp932") + b"\r\n"))
write("tsv.txt", fill(lambda: "\t".join(rng.choice(LINES)[:8] for _ in range(5)).encode("cp932") + b"\r\n"))
raw = bytes(rng.randrange(256) for _ in range(size * 3 // 4))
write("base64.txt", base64.b64encode(raw)[:size])
uu = [b"begin 644 data.bin\n"]
for i in range(0, len(raw) * 3 // 4, 45):
    uu.append(binascii.b2a_uu(raw[i:i + 45]))
uu.append(b"`\nend\n")
write("uu.txt", b"".join(uu)[:size])
write("qp.txt", quopri.encodestring(sjis)[:size])
mime = lambda: b"Subject: =?ISO-2022-JP?B?" + base64.b64encode(rng.choice(LINES).encode("iso2022_jp", "replace")) + b"?= end\r\n"
write("mime.txt", fill(mime))
