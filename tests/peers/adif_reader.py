#!/usr/bin/env python3
"""An ADIF reader, written from the ADIF 3.1 definition alone: prints the header
fields and the records of an .ADI file as JSON, or fails (exit 1) on text that is
not ADIF.

A file whose first character is not '<' starts with a header that ends at <EOH>.
A field is <NAME:LENGTH> or <NAME:LENGTH:TYPE> followed by exactly LENGTH
characters of data; text between fields is ignored; a record ends at <EOR>; names
are case-insensitive."""
import json
import re
import sys

TAG = re.compile(r"<([A-Za-z0-9_]+)(?::(\d+)(?::([A-Za-z]))?)?>")


def fields(text, at, stop):
    """Yields (name, value) from text[at:] up to the tag named `stop`; returns via
    StopIteration the position after it."""
    out = []
    while True:
        m = TAG.search(text, at)
        if m is None:
            return out, None
        name = m.group(1).upper()
        if name == stop:
            return out, m.end()
        if m.group(2) is None:
            raise ValueError(f"tag <{m.group(1)}> has no length")
        length = int(m.group(2))
        value = text[m.end():m.end() + length]
        if len(value) != length:
            raise ValueError(f"field {name} runs past the end of the file")
        out.append((name, value))
        at = m.end() + length


def read(text):
    header = {}
    at = 0
    if not text.startswith("<"):
        found, at = fields(text, 0, "EOH")
        if at is None:
            raise ValueError("no <EOH> after the header")
        header = dict(found)
    records = []
    while True:
        found, end = fields(text, at, "EOR")
        if end is None:
            if found:
                raise ValueError("a record without <EOR>")
            break
        names = [n for n, _ in found]
        if len(names) != len(set(names)):
            raise ValueError(f"a field twice in one record: {names}")
        records.append(dict(found))
        at = end
    return {"header": header, "records": records}


if __name__ == "__main__":
    try:
        with open(sys.argv[1], "rb") as f:
            raw = f.read()
        raw.decode("ascii")  # ADI files are ASCII
        print(json.dumps(read(raw.decode("ascii"))))
    except (ValueError, UnicodeDecodeError) as e:
        print(f"not ADIF: {e}", file=sys.stderr)
        sys.exit(1)
