"""A small second reading of flat HTML tables into separated lines, built on html.parser.

Usage: flat_tables_reference.py CODE COUNT
Reads doc0.htm .. doc<COUNT-1>.htm from the current folder and writes each one's lines to
doc<N>.expected: commas for code 331, tabs for 333, CR LF line ends. A th cell counts as a td
cell. A field whose text holds the separator, a double quote, CR or LF (the references &#10;
and &#13; stand for LF and CR) is written in double quotes, each double quote doubled. Nested
tables are not handled: the documents it is given hold none.
"""

import sys
from html.parser import HTMLParser

CELL_TAGS = {"td", "th"}
CELL_TEXT_ENDS = {"td", "/td", "th", "/th", "tr", "/tr", "table", "/table"}
LINE_END_REFERENCES = {"&#10;": "\n", "&#13;": "\r"}


def read_document(data):
    """The bytes as the converter keeps them: up to 0x1A or a zero byte, tabs as spaces,
    other control bytes dropped. Decoded as Latin-1 so that every byte stays one character."""
    for end in (b"\x1a", b"\x00"):
        cut = data.find(end)
        if cut >= 0:
            data = data[:cut]
    kept = bytearray()
    for byte in data:
        if byte == 0x09:
            kept.append(0x20)
        elif byte >= 0x20:
            kept.append(byte)
    return kept.decode("latin-1")


class Events(HTMLParser):
    """Tags and text runs in document order; a comment or declaration ends a text run."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.events = []
        self.text = None

    def flush(self):
        if self.text is not None:
            self.events.append(("text", self.text))
            self.text = None

    def add_text(self, text):
        self.text = (self.text or "") + text

    def handle_starttag(self, tag, attrs):
        self.flush()
        self.events.append(("tag", tag.lower()))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.flush()
        self.events.append(("tag", "/" + tag.lower()))

    def handle_data(self, data):
        self.add_text(data)

    def handle_entityref(self, name):
        self.add_text("&" + name + ";")

    def handle_charref(self, name):
        self.add_text("&#" + name + ";")

    def handle_comment(self, data):
        self.flush()

    def handle_decl(self, decl):
        self.flush()
        self.events.append(("tag", decl.split()[0].lower()))


def cell_text(events, td):
    for kind, value in events[td + 1:]:
        if kind == "text":
            return value.lstrip(" ").rstrip(" \r\n")
        if value in CELL_TEXT_ENDS:
            return None
    return None


def tables(events):
    """Yields each table as a list of (row, column, text)."""
    i = 0
    while i < len(events):
        kind, value = events[i]
        i += 1
        if kind != "tag" or value != "table":
            continue
        cells, row, column = [], -1, -1
        while i < len(events):
            kind, value = events[i]
            if kind == "tag" and value == "/table":
                break
            if kind == "tag" and value == "tr":
                row, column = row + 1, -1
            elif kind == "tag" and value in CELL_TAGS:
                column += 1
                cells.append((row, column, cell_text(events, i)))
            i += 1
        yield cells
        i += 1


def field(text, separator):
    """The text as one field, quoted when it holds the separator, a quote or a line end."""
    decoded = text
    for reference, byte in LINE_END_REFERENCES.items():
        decoded = decoded.replace(reference, byte)
    if not any(c in decoded for c in (separator, '"', "\r", "\n")):
        return text
    return '"' + decoded.replace('"', '""') + '"'


def write_table(cells, separator):
    out, row, column = [], 0, 0
    for cell_row, cell_column, text in sorted(cells, key=lambda c: (c[0], c[1])):
        if text is None:
            continue
        while row < cell_row:
            out.append("\n")
            row, column = row + 1, 0
        while column < cell_column:
            out.append(separator)
            column += 1
        out.append(field(text, separator))
    return "".join(out)


def convert(data, code):
    parser = Events()
    parser.feed(read_document(data))
    parser.close()
    parser.flush()
    separator = "\t" if code == 333 else ","
    blocks = [write_table(cells, separator) + "\n" for cells in tables(parser.events)]
    return "\n".join(blocks).replace("\n", "\r\n").encode("latin-1")


def main():
    code, count = int(sys.argv[1]), int(sys.argv[2])
    for n in range(count):
        with open("doc%d.htm" % n, "rb") as source:
            data = source.read()
        with open("doc%d.expected" % n, "wb") as target:
            target.write(convert(data, code))


if __name__ == "__main__":
    main()
