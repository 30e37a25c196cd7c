#!/usr/bin/env python3
"""A reader of the loggers' UDP messages, written from the message documentation
(big-endian Qt data stream; magic 0xadbccbda, schema, type, id, then each type's
fields). Prints one JSON object per datagram.

Input: a file of datagrams, one a line in hex (`decode FILE`), or datagrams
received on 127.0.0.1 (`listen PORTFILE COUNT SECONDS`: binds a free port, writes
its number to PORTFILE, decodes datagrams until COUNT, a Close, or SECONDS without
one). `commands` prints, in hex, datagrams a logger sends a station; `reply HEX`
the Reply a logger sends for the Decode HEX."""
import json
import socket
import struct
import sys

MAGIC = 0xADBCCBDA


class Stream:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("datagram ends early")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self): return self.take(1)[0]
    def boolean(self): return self.u8() != 0
    def u32(self): return struct.unpack(">I", self.take(4))[0]
    def i32(self): return struct.unpack(">i", self.take(4))[0]
    def u64(self): return struct.unpack(">Q", self.take(8))[0]
    def i64(self): return struct.unpack(">q", self.take(8))[0]
    def f64(self): return struct.unpack(">d", self.take(8))[0]

    def utf8(self):
        n = self.u32()
        if n == 0xFFFFFFFF:
            return None
        return self.take(n).decode("utf-8")

    def qtime(self): return self.u32()

    def qdatetime(self):
        day, ms, timing = self.i64(), self.u32(), self.u8()
        if timing == 2:
            self.i32()
        # Unix seconds, from the Julian day.
        return {"unix": (day - 2440588) * 86400 + ms // 1000, "timing": timing}


LAYOUTS = {
    0: ("Heartbeat", [("max_schema", "u32"), ("version", "utf8"), ("revision", "utf8")]),
    1: ("Status", [("dial", "u64"), ("mode", "utf8"), ("dx_call", "utf8"), ("report", "utf8"),
                   ("tx_mode", "utf8"), ("tx_enabled", "boolean"), ("transmitting", "boolean"),
                   ("decoding", "boolean"), ("rx_df", "u32"), ("tx_df", "u32"),
                   ("de_call", "utf8"), ("de_grid", "utf8"), ("dx_grid", "utf8"),
                   ("watchdog", "boolean"), ("sub_mode", "utf8"), ("fast", "boolean"),
                   ("special", "u8"), ("tolerance", "u32"), ("period", "u32"),
                   ("configuration", "utf8"), ("tx_message", "utf8")]),
    2: ("Decode", [("new", "boolean"), ("time", "qtime"), ("snr", "i32"), ("dt", "f64"),
                   ("df", "u32"), ("mode", "utf8"), ("message", "utf8"),
                   ("low_confidence", "boolean"), ("off_air", "boolean")]),
    3: ("Clear", [("window", "u8")]),
    5: ("QSOLogged", [("time_off", "qdatetime"), ("dx_call", "utf8"), ("dx_grid", "utf8"),
                      ("frequency", "u64"), ("mode", "utf8"), ("report_sent", "utf8"),
                      ("report_received", "utf8"), ("power", "utf8"), ("comments", "utf8"),
                      ("name", "utf8"), ("time_on", "qdatetime"), ("operator", "utf8"),
                      ("my_call", "utf8"), ("my_grid", "utf8"), ("exchange_sent", "utf8"),
                      ("exchange_received", "utf8"), ("propagation", "utf8")]),
    6: ("Close", []),
    12: ("LoggedADIF", [("adif", "utf8")]),
}


def decode(data):
    s = Stream(data)
    if s.u32() != MAGIC:
        raise ValueError("bad magic")
    schema, kind, ident = s.u32(), s.u32(), s.utf8()
    if kind not in LAYOUTS:
        raise ValueError(f"unexpected type {kind}")
    name, layout = LAYOUTS[kind]
    out = {"type": name, "schema": schema, "id": ident}
    for field, reader in layout:
        out[field] = getattr(s, reader)()
    if s.at != len(data):
        raise ValueError(f"{len(data) - s.at} bytes left over in {name}")
    return out


def header(kind, ident="QuavelX", schema=3):
    raw = ident.encode("utf-8")
    return struct.pack(">III", MAGIC, schema, kind) + struct.pack(">I", len(raw)) + raw


def text(t):
    raw = t.encode("utf-8")
    return struct.pack(">I", len(raw)) + raw


def colour(rgb):
    if rgb is None:  # an invalid colour
        return struct.pack(">bHHHHH", 0, 0xFFFF, 0, 0, 0, 0)
    r, g, b = rgb
    return struct.pack(">bHHHHH", 1, 0xFFFF, r * 0x101, g * 0x101, b * 0x101, 0)


def commands():
    """What a server sends a station, as the documentation lays it out."""
    yield header(8) + b"\x00"                                     # Halt Tx, now
    yield header(9) + text("cq de k1abc") + b"\x01"                # Free Text, send
    yield (header(4) + struct.pack(">Iid", 45296789, -7, 0.4) + struct.pack(">I", 1250)
           + text("~") + text("CQ DE K1ABC K1ABC") + b"\x00\x02")  # Reply, modifiers
    yield header(13) + text("K1ABC") + colour((255, 128, 0)) + colour(None) + b"\x01"
    yield header(8, ident="WSJT-X") + b"\x00"                      # for another program
    yield header(7)                                                 # Replay
    yield header(11) + text("FN42")                                 # Location: not taken


def reply(decode_datagram):
    """The Reply a server sends for a Decode it read (a double-click on it): the
    decode's time, SNR, time offset, frequency offset, mode and message, then low
    confidence and no modifiers."""
    s = Stream(decode_datagram)
    if s.u32() != MAGIC:
        raise ValueError("bad magic")
    s.u32()
    if s.u32() != 2:
        raise ValueError("not a Decode")
    ident = s.utf8()
    s.boolean()  # new
    time, snr, dt, df = s.u32(), s.i32(), s.f64(), s.u32()
    mode, message, low = s.utf8(), s.utf8(), s.boolean()
    return (header(4, ident=ident) + struct.pack(">Iid", time, snr, dt) + struct.pack(">I", df)
            + text(mode) + text(message) + struct.pack(">?B", low, 0))


def main():
    if sys.argv[1] == "commands":
        for c in commands():
            print(c.hex())
        return
    if sys.argv[1] == "reply":
        print(reply(bytes.fromhex(sys.argv[2])).hex())
        return
    if sys.argv[1] == "decode":
        with open(sys.argv[2]) as f:
            for line in f:
                if line.strip():
                    print(json.dumps(decode(bytes.fromhex(line.strip()))))
        return
    port_file, count, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(seconds)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(sock.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    for _ in range(count):
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        message = decode(data)
        print(json.dumps(message), flush=True)
        if message["type"] == "Close":  # the program has gone
            break


if __name__ == "__main__":
    try:
        main()
    except ValueError as e:
        print(f"bad datagram: {e}", file=sys.stderr)
        sys.exit(1)
