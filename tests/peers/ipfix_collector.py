#!/usr/bin/env python3
"""An IPFIX collector for reception reports, written from RFC 7011 and PSK
Reporter's developer notes: keeps the templates each datagram brings (per
observation domain), decodes the data records with them, and prints one JSON
object per datagram: the header, the templates it carried, the records by element
name. Fails (exit 1) on a datagram it cannot take apart, or on data whose
template it has not seen.

Input: `decode FILE` (datagrams in hex, one a line) or `listen PORTFILE COUNT
SECONDS` on 127.0.0.1, as the logger decoder does."""
import json
import os
import socket
import struct
import sys

NAMES = {(30351, 1): "senderCallsign", (30351, 2): "receiverCallsign",
         (30351, 3): "senderLocator", (30351, 4): "receiverLocator",
         (30351, 5): "frequency", (30351, 6): "sNR", (30351, 7): "iMD",
         (30351, 8): "decoderSoftware", (30351, 9): "antennaInformation",
         (30351, 10): "mode", (30351, 11): "informationSource",
         (0, 150): "flowStartSeconds"}
STRINGS = {"senderCallsign", "receiverCallsign", "senderLocator", "receiverLocator",
           "decoderSoftware", "antennaInformation", "mode"}
SIGNED = {"sNR", "iMD"}

templates = {}  # (domain, template id) -> [(name, length)]


def fields(body, at, count):
    out = []
    for _ in range(count):
        element, length = struct.unpack_from(">HH", body, at)
        at += 4
        enterprise = 0
        if element & 0x8000:
            enterprise = struct.unpack_from(">I", body, at)[0]
            at += 4
            element &= 0x7FFF
        out.append((NAMES.get((enterprise, element), f"{enterprise}.{element}"), length))
    return out, at


def value(body, at, name, length):
    if length == 0xFFFF:
        length = body[at]
        at += 1
        if length == 255:
            length = struct.unpack_from(">H", body, at)[0]
            at += 2
    raw = body[at:at + length]
    if len(raw) != length:
        raise ValueError(f"{name} runs past its set")
    if name in STRINGS:
        v = raw.decode("utf-8")
    else:
        v = int.from_bytes(raw, "big", signed=name in SIGNED)
    return v, at + length


def decode(data):
    version, length, export, sequence, domain = struct.unpack_from(">HHIII", data, 0)
    if version != 10 or length != len(data):
        raise ValueError(f"header says version {version}, length {length} of {len(data)}")
    out = {"export": export, "sequence": sequence, "domain": domain, "templates": [],
           "records": []}
    at = 16
    while at < len(data):
        set_id, set_length = struct.unpack_from(">HH", data, at)
        if set_length < 4 or at + set_length > len(data):
            raise ValueError("set length out of range")
        body, end, p = data[:at + set_length], at + set_length, at + 4
        if set_length % 4:
            raise ValueError("set not padded to four bytes")
        if set_id in (2, 3):
            tid, count = struct.unpack_from(">HH", body, p)
            p += 4
            if set_id == 3:
                scope = struct.unpack_from(">H", body, p)[0]
                p += 2
                if scope < 1:
                    raise ValueError("options template without scope")
            layout, p = fields(body, p, count)
            templates[(domain, tid)] = layout
            out["templates"].append(tid)
        elif set_id >= 256:
            layout = templates.get((domain, set_id))
            if layout is None:
                raise ValueError(f"data for unknown template {set_id:#x}")
            while end - p >= 4 and any(body[p:end]):
                record = {"template": set_id}
                for name, flen in layout:
                    record[name], p = value(body, p, name, flen)
                out["records"].append(record)
            if any(body[p:end]):
                raise ValueError("bytes left in a data set")
        else:
            raise ValueError(f"unexpected set id {set_id}")
        at = end
    return out


def main():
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
    os.rename(port_file + ".tmp", port_file)
    for _ in range(count):
        try:
            data, source = sock.recvfrom(65536)
        except socket.timeout:
            break
        out = decode(data)
        out["source_port"] = source[1]
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (ValueError, struct.error) as e:
        print(f"bad datagram: {e}", file=sys.stderr)
        sys.exit(1)
