#!/usr/bin/env python3
"""A scripted TDS server for tests: it plays a SQL Server well enough for a client to log in and run
batches, and answers from a script of canned replies.

    tds_peer.py --port-file FILE [--script SCRIPT.json] [--encryption off|on|not-sup|req]
                [--cert PEM --key PEM] [--record FILE] [--once]

It listens on 127.0.0.1 on a port the kernel picks and writes that port into --port-file (written
whole, then renamed into place) once it accepts connections. Each connection runs in a thread:

  PRELOGIN -> the scripted ENCRYPTION answer -> TLS handshake carried inside PRELOGIN packets (when the
  two ENCRYPTION values call for it) -> LOGIN7 (user and password checked) -> login reply -> batches.

Encryption follows the client's and the peer's PRELOGIN ENCRYPTION values: NOT_SUP on either side means
no TLS; OFF on both sides means only LOGIN7 travels in TLS and the connection goes back to plain TDS
right after it; ON or REQ on either side means everything after the handshake is TLS. Only the
handshake is framed in PRELOGIN packets (one packet per flight, status EOM); once it completes, the
TDS packets travel inside bare TLS records.

The script (JSON) may hold:
  "encryption":      "off" | "on" | "not-sup" | "req"   (the --encryption option wins)
  "tlsPacketType":   type byte of the packets that carry the server's handshake (default 18, PRELOGIN)
  "tlsMaxVersion":   "1.2" (default) or "1.3" (tsql cannot finish a TLS 1.3 handshake carried this way)
  "login":           {"user": ..., "password": ..., "database": ...}   the expected credentials
  "packetSize":      the packet size the login reply announces (default: what the client asked for)
  "loginReply":      a token list replacing the login acknowledgement (see below)
  "batches":         [{"sql": TEXT | "sqlRegex": PATTERN, "reply": TOKENS}, ...]; the first match wins
  "defaultReply":    TOKENS for a batch that matches nothing (default: a DONE without a count)

A token list holds objects, each one of:
  {"result": "types"}                                the canned result with every common value type
  {"result": {"columns": [{"name", "type", ...}], "rows": [[...], ...]}}   COLMETADATA + ROWs
  {"info": {"number", "state", "class", "message"}}  an INFO token
  {"error": {"number", "state", "class", "message"}} an ERROR token
  {"done": {"count": N, "more": bool, "error": bool, "attention": bool}}  a DONE token
  {"hex": "..."}                                     raw bytes, as they are
  {"close": true}                                    drop the connection after what came before
Column types: bit, tinyint, smallint, int, bigint, real, float, money, smallmoney, decimal, numeric
(with "precision" and "scale"), nvarchar, varchar, varbinary (with "length"), uniqueidentifier, date,
time, datetime2, datetimeoffset (with "scale"), datetime. Values in rows: JSON numbers, strings (decimal
and money as text, dates and times in ISO 8601, binary as hex), or null.

RPC requests are answered too: sp_executesql (by name or by number) is matched by its statement, the
first parameter, against the same "batches" rules; any other procedure by its name. The reply's DONE
entries become DONEINPROC, followed by RETURNSTATUS 0 and DONEPROC. Parameters may be int, bit, float,
nvarchar, varchar or varbinary (PLP values included), or NULL.

--record appends one JSON line per event (prelogin, tls, login, batch, rpc with its parameters,
attention) for tests to read.
"""

import argparse
import datetime
import decimal
import json
import os
import re
import socket
import ssl
import struct
import sys
import threading
import uuid

# Packet types
SQL_BATCH = 0x01
RPC = 0x03
TABULAR_RESULT = 0x04
ATTENTION = 0x06
TRANSACTION_MANAGER = 0x0E
LOGIN7 = 0x10
PRELOGIN = 0x12

STATUS_EOM = 0x01

ENCRYPTION_VALUES = {"off": 0x00, "on": 0x01, "not-sup": 0x02, "req": 0x03}

# Latin1_General_CI_AS: LCID 0x0409, case/kana/width-insensitive, sort order 52.
DEFAULT_COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

DEFAULT_PACKET_SIZE = 4096
MAX_PACKET_SIZE = 32767


class PeerError(Exception):
    pass


# ----------------------------------------------------------------------------------------------------
# Byte helpers


def b_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<B", len(data) // 2) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def packets(packet_type, payload, packet_size, spid=0):
    """Cuts a message into packets of at most packet_size bytes; only the last one has EOM."""
    room = packet_size - 8
    chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
    out = bytearray()
    for number, chunk in enumerate(chunks, start=1):
        status = STATUS_EOM if number == len(chunks) else 0x00
        out += struct.pack(">BBHHBB", packet_type, status, len(chunk) + 8, spid, number % 256, 0) + chunk
    return bytes(out)


# ----------------------------------------------------------------------------------------------------
# Values and result sets


def _scale_length(scale):
    """Bytes of a time part with the given fractional-second scale."""
    if scale <= 2:
        return 3
    if scale <= 4:
        return 4
    return 5


def _parse_time(text):
    """'HH:MM:SS[.fffffff]' -> (seconds, fraction digits as text)."""
    match = re.fullmatch(r"(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,7}))?", text)
    if not match:
        raise PeerError(f"not a time: {text!r}")
    hours, minutes, seconds = (int(match.group(i)) for i in (1, 2, 3))
    return hours * 3600 + minutes * 60 + seconds, match.group(4) or ""


def _time_ticks(text, scale):
    seconds, fraction = _parse_time(text)
    fraction = (fraction + "0" * 7)[:7]
    ticks_7 = seconds * 10_000_000 + int(fraction)
    return ticks_7 // (10 ** (7 - scale))


def _date_days(text):
    return (datetime.date.fromisoformat(text) - datetime.date(1, 1, 1)).days


def _split_datetime(text):
    date_part, _, time_part = text.partition("T")
    if not time_part:
        date_part, _, time_part = text.partition(" ")
    return date_part, time_part or "00:00:00"


class Column:
    """One result column: its TYPE_INFO and how its values are written in a ROW."""

    def __init__(self, definition):
        self.name = definition["name"]
        self.kind = definition["type"]
        self.nullable = definition.get("nullable", True)
        self.length = definition.get("length", 50)
        self.precision = definition.get("precision", 18)
        self.scale = definition.get("scale", 7 if self.kind in ("time", "datetime2", "datetimeoffset") else 0)
        if self.kind not in _VALUE_WRITERS:
            raise PeerError(f"unknown column type {self.kind!r}")

    def type_info(self):
        kind = self.kind
        fixed = {"bit": (0x68, 1), "tinyint": (0x26, 1), "smallint": (0x26, 2), "int": (0x26, 4),
                 "bigint": (0x26, 8), "real": (0x6D, 4), "float": (0x6D, 8), "money": (0x6E, 8),
                 "smallmoney": (0x6E, 4), "uniqueidentifier": (0x24, 16), "datetime": (0x6F, 8)}
        if kind in fixed:
            type_id, size = fixed[kind]
            return bytes([type_id, size])
        if kind in ("decimal", "numeric"):
            return bytes([0x6A if kind == "decimal" else 0x6C, self._decimal_size(), self.precision, self.scale])
        if kind == "nvarchar":
            return bytes([0xE7]) + struct.pack("<H", self.length * 2) + DEFAULT_COLLATION
        if kind == "varchar":
            return bytes([0xA7]) + struct.pack("<H", self.length) + DEFAULT_COLLATION
        if kind == "varbinary":
            return bytes([0xA5]) + struct.pack("<H", self.length)
        if kind == "date":
            return bytes([0x28])
        return bytes([{"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[kind], self.scale])

    def metadata(self):
        flags = 0x0001 if self.nullable else 0x0000
        return struct.pack("<IH", 0, flags) + self.type_info() + b_varchar(self.name)

    def _decimal_size(self):
        if self.precision <= 9:
            return 5
        if self.precision <= 19:
            return 9
        if self.precision <= 28:
            return 13
        return 17

    def value(self, value):
        return _VALUE_WRITERS[self.kind](self, value)


def _null_for(column):
    if column.kind in ("nvarchar", "varchar", "varbinary"):
        return b"\xff\xff"
    return b"\x00"


def _write_int(column, value):
    if value is None:
        return _null_for(column)
    size = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}[column.kind]
    signed = column.kind != "tinyint"
    return bytes([size]) + int(value).to_bytes(size, "little", signed=signed)


def _write_bit(column, value):
    if value is None:
        return b"\x00"
    return b"\x01" + (b"\x01" if value else b"\x00")


def _write_float(column, value):
    if value is None:
        return b"\x00"
    return (b"\x04" + struct.pack("<f", value)) if column.kind == "real" else (b"\x08" + struct.pack("<d", value))


def _write_money(column, value):
    if value is None:
        return b"\x00"
    units = int(decimal.Decimal(str(value)).scaleb(4).to_integral_value())
    if column.kind == "smallmoney":
        return b"\x04" + struct.pack("<i", units)
    # money is two 32-bit halves, the high half first.
    return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)


def _write_decimal(column, value):
    if value is None:
        return b"\x00"
    number = decimal.Decimal(str(value))
    magnitude = int(abs(number).scaleb(column.scale).to_integral_value())
    size = column._decimal_size()
    return bytes([size, 0 if number < 0 else 1]) + magnitude.to_bytes(size - 1, "little")


def _write_nvarchar(column, value):
    if value is None:
        return b"\xff\xff"
    data = str(value).encode("utf-16-le")
    return struct.pack("<H", len(data)) + data


def _write_varchar(column, value):
    if value is None:
        return b"\xff\xff"
    data = str(value).encode("cp1252")
    return struct.pack("<H", len(data)) + data


def _write_varbinary(column, value):
    if value is None:
        return b"\xff\xff"
    data = bytes.fromhex(value)
    return struct.pack("<H", len(data)) + data


def _write_guid(column, value):
    if value is None:
        return b"\x00"
    return b"\x10" + uuid.UUID(value).bytes_le


def _write_date(column, value):
    if value is None:
        return b"\x00"
    return b"\x03" + _date_days(value).to_bytes(3, "little")


def _write_time(column, value):
    if value is None:
        return b"\x00"
    size = _scale_length(column.scale)
    return bytes([size]) + _time_ticks(value, column.scale).to_bytes(size, "little")


def _write_datetime2(column, value):
    if value is None:
        return b"\x00"
    date_part, time_part = _split_datetime(value)
    size = _scale_length(column.scale)
    body = _time_ticks(time_part, column.scale).to_bytes(size, "little") + _date_days(date_part).to_bytes(3, "little")
    return bytes([len(body)]) + body


def _write_datetimeoffset(column, value):
    """The date and time are stored in UTC, followed by the offset in minutes."""
    if value is None:
        return b"\x00"
    match = re.fullmatch(r"(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d{1,7})?([+-])(\d{2}):(\d{2})", value)
    if not match:
        raise PeerError(f"not a datetimeoffset: {value!r}")
    offset_minutes = (int(match.group(5)) * 60 + int(match.group(6))) * (-1 if match.group(4) == "-" else 1)
    local = datetime.datetime.fromisoformat(f"{match.group(1)}T{match.group(2)}")
    utc = local - datetime.timedelta(minutes=offset_minutes)
    time_text = utc.strftime("%H:%M:%S") + (match.group(3) or "")
    size = _scale_length(column.scale)
    body = (_time_ticks(time_text, column.scale).to_bytes(size, "little")
            + _date_days(utc.date().isoformat()).to_bytes(3, "little") + struct.pack("<h", offset_minutes))
    return bytes([len(body)]) + body


def _write_datetime(column, value):
    if value is None:
        return b"\x00"
    date_part, time_part = _split_datetime(value)
    days = (datetime.date.fromisoformat(date_part) - datetime.date(1900, 1, 1)).days
    seconds, fraction = _parse_time(time_part)
    milliseconds = seconds * 1000 + int((fraction + "000")[:3])
    return b"\x08" + struct.pack("<iI", days, round(milliseconds * 300 / 1000))


_VALUE_WRITERS = {
    "bit": _write_bit, "tinyint": _write_int, "smallint": _write_int, "int": _write_int, "bigint": _write_int,
    "real": _write_float, "float": _write_float, "money": _write_money, "smallmoney": _write_money,
    "decimal": _write_decimal, "numeric": _write_decimal, "nvarchar": _write_nvarchar,
    "varchar": _write_varchar, "varbinary": _write_varbinary, "uniqueidentifier": _write_guid,
    "date": _write_date, "time": _write_time, "datetime2": _write_datetime2,
    "datetimeoffset": _write_datetimeoffset, "datetime": _write_datetime,
}

# The canned result with every common value type: ordinary values, extreme ones, and all NULLs.
TYPES_RESULT = {
    "columns": [
        {"name": "i", "type": "int"},
        {"name": "bi", "type": "bigint"},
        {"name": "nv", "type": "nvarchar", "length": 40},
        {"name": "v", "type": "varchar", "length": 40},
        {"name": "d", "type": "decimal", "precision": 18, "scale": 6},
        {"name": "dt2", "type": "datetime2", "scale": 7},
        {"name": "dto", "type": "datetimeoffset", "scale": 7},
        {"name": "da", "type": "date"},
        {"name": "t", "type": "time", "scale": 7},
        {"name": "b", "type": "bit"},
        {"name": "f", "type": "float"},
        {"name": "m", "type": "money"},
        {"name": "g", "type": "uniqueidentifier"},
        {"name": "vb", "type": "varbinary", "length": 40},
    ],
    "rows": [
        [42, 9007199254740993, "Grüße ✓ 𝄞", "plain ascii", "12345.678901", "2024-02-29T13:45:10.1234567",
         "2024-02-29T13:45:10.1234567-03:30", "2024-02-29", "23:59:59.9999999", True, 3.5, "922337203685477.5807",
         "6F9619FF-8B86-D011-B42D-00C04FC964FF", "deadbeef"],
        [-2147483648, -9223372036854775808, "", "", "-0.000001", "0001-01-01T00:00:00",
         "9999-12-31T23:59:59.9999999+14:00", "9999-12-31", "00:00:00", False, -1.25e-300,
         "-922337203685477.5808", "00000000-0000-0000-0000-000000000000", ""],
        [None] * 14,
    ],
}


def result_tokens(result):
    if result == "types":
        result = TYPES_RESULT
    columns = [Column(c) for c in result["columns"]]
    out = bytearray(b"\x81" + struct.pack("<H", len(columns)))
    for column in columns:
        out += column.metadata()
    for row in result.get("rows", []):
        if len(row) != len(columns):
            raise PeerError("a row has not one value per column")
        out += b"\xd1"
        for column, value in zip(columns, row):
            out += column.value(value)
    return bytes(out)


# ----------------------------------------------------------------------------------------------------
# Tokens


def done_token(count=None, more=False, error=False, attention=False, token=0xFD):
    status = (0x0001 if more else 0) | (0x0002 if error else 0) | (0x0020 if attention else 0)
    if count is not None:
        status |= 0x0010
    return struct.pack("<BHHQ", token, status, 0xC1, count or 0)


def message_token(token, message):
    body = (struct.pack("<iBB", message.get("number", 50000), message.get("state", 1), message.get("class", 16 if token == 0xAA else 0))
            + us_varchar(message.get("message", "")) + b_varchar(message.get("server", "VELMPEER"))
            + b_varchar(message.get("procedure", "")) + struct.pack("<i", message.get("line", 1)))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def env_change(kind, new, old):
    if kind == 7:  # SQL collation: byte lengths, not characters
        body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    else:
        body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


def login_ack(tds_version):
    body = b"\x01" + struct.pack(">I", tds_version) + b_varchar("Velm TDS Peer") + bytes([16, 0, 0x10, 0x00])
    return b"\xad" + struct.pack("<H", len(body)) + body


def tokens_from(entries, in_procedure=False):
    """Turns a scripted token list into bytes; stops at a "close" entry and says so. Inside a procedure
    the statements end in DONEINPROC (with "more" set: RETURNSTATUS and DONEPROC follow)."""
    out = bytearray()
    for entry in entries:
        if "result" in entry:
            out += result_tokens(entry["result"])
        elif "info" in entry:
            out += message_token(0xAB, entry["info"])
        elif "error" in entry:
            out += message_token(0xAA, entry["error"])
        elif "done" in entry:
            d = entry["done"]
            if in_procedure:
                out += done_token(d.get("count"), True, d.get("error", False), d.get("attention", False), token=0xFF)
            else:
                out += done_token(d.get("count"), d.get("more", False), d.get("error", False), d.get("attention", False))
        elif "hex" in entry:
            out += bytes.fromhex(entry["hex"])
        elif entry.get("close"):
            return bytes(out), True
        else:
            raise PeerError(f"unknown token entry {entry!r}")
    return bytes(out), False


# ----------------------------------------------------------------------------------------------------
# Client messages


def parse_prelogin(body):
    """Returns {option token: data} of a PRELOGIN option table."""
    options = {}
    position = 0
    while position < len(body) and body[position] != 0xFF:
        if position + 5 > len(body):
            raise PeerError("PRELOGIN option table is cut short")
        token, offset, length = struct.unpack(">BHH", body[position:position + 5])
        if offset + length > len(body):
            raise PeerError("PRELOGIN option points past the message")
        options[token] = body[offset:offset + length]
        position += 5
    return options


def prelogin_response(encryption):
    options = [(0x00, bytes([16, 0, 0x10, 0x00, 0, 0])), (0x01, bytes([encryption])), (0x02, b"\x00"),
               (0x03, b""), (0x04, b"\x00")]
    offset = len(options) * 5 + 1
    table, data = bytearray(), bytearray()
    for token, value in options:
        table += struct.pack(">BHH", token, offset + len(data), len(value))
        data += value
    return bytes(table) + b"\xff" + bytes(data)


def deobfuscate_password(data):
    """LOGIN7 passwords have each byte's nibbles swapped and then XORed with 0xA5."""
    plain = bytes((((b ^ 0xA5) & 0x0F) << 4) | ((b ^ 0xA5) >> 4) for b in data)
    return plain.decode("utf-16-le", errors="replace")


def parse_login7(body):
    if len(body) < 94:
        raise PeerError("LOGIN7 is shorter than its fixed part")
    (length, tds_version, packet_size) = struct.unpack("<III", body[0:12])
    if length != len(body):
        raise PeerError("LOGIN7 length disagrees with the message")

    def text(field, secret=False):
        offset, count = struct.unpack("<HH", body[36 + 4 * field:40 + 4 * field])
        data = body[offset:offset + 2 * count]
        if len(data) != 2 * count:
            raise PeerError("LOGIN7 field points past the message")
        return deobfuscate_password(data) if secret else data.decode("utf-16-le", errors="replace")

    return {
        "tdsVersion": tds_version, "packetSize": packet_size,
        "hostName": text(0), "user": text(1), "password": text(2, secret=True), "appName": text(3),
        "serverName": text(4), "library": text(6), "language": text(7), "database": text(8),
    }


def batch_text(body):
    """SQL text of a SQL batch: an ALL_HEADERS block (its total length first), then UTF-16LE."""
    if len(body) >= 4:
        total = struct.unpack("<I", body[0:4])[0]
        if 4 <= total <= len(body) and total < 0x10000:
            body = body[total:]
    return body.decode("utf-16-le", errors="replace")


# Procedures an RPC may name by number instead of by name.
PROCEDURE_IDS = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
                 5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch", 8: "sp_cursoroption",
                 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
                 14: "sp_prepexecrpc", 15: "sp_unprepare"}

PLP_NULL = 0xFFFFFFFFFFFFFFFF


class Reader:
    """Reads a client message front to back; running past its end is a protocol error, never a crash."""

    def __init__(self, data, what):
        self.data, self.position, self.what = data, 0, what

    def take(self, count):
        if self.position + count > len(self.data):
            raise PeerError(f"{self.what} is cut short")
        chunk = self.data[self.position:self.position + count]
        self.position += count
        return chunk

    def unpack(self, fmt):
        values = struct.unpack(fmt, self.take(struct.calcsize(fmt)))
        return values[0] if len(values) == 1 else values

    def at_end(self):
        return self.position >= len(self.data)


def _plp_bytes(reader):
    """A PLP value: its total length (or NULL), then chunks each with its length, up to an empty chunk."""
    if reader.unpack("<Q") == PLP_NULL:
        return None
    data = bytearray()
    while True:
        chunk_length = reader.unpack("<I")
        if chunk_length == 0:
            return bytes(data)
        data += reader.take(chunk_length)


def _variable_bytes(reader, max_length):
    """A variable-length value: PLP when its maximum length is 0xFFFF, else a 16-bit length (0xFFFF: NULL)."""
    if max_length == 0xFFFF:
        return _plp_bytes(reader)
    length = reader.unpack("<H")
    return None if length == 0xFFFF else reader.take(length)


def _rpc_parameter(reader):
    name = reader.take(reader.unpack("<B") * 2).decode("utf-16-le", errors="replace")
    status = reader.unpack("<B")
    type_id = reader.unpack("<B")
    if type_id in (0x26, 0x68, 0x6D):  # INTN, BITN, FLTN: a maximum length, then a length-prefixed value
        reader.unpack("<B")
        data = reader.take(reader.unpack("<B"))
        if not data:
            value = None
        elif type_id == 0x26:
            value = int.from_bytes(data, "little", signed=len(data) > 1)
        elif type_id == 0x68:
            value = data != b"\x00"
        elif len(data) in (4, 8):
            value = struct.unpack("<f" if len(data) == 4 else "<d", data)[0]
        else:
            raise PeerError(f"RPC parameter {name!r} is a float of {len(data)} bytes")
        kind = {0x26: "int", 0x68: "bit", 0x6D: "float"}[type_id]
    elif type_id in (0xE7, 0xA7):  # NVARCHAR, VARCHAR: maximum length, collation, then the value
        max_length = reader.unpack("<H")
        reader.take(5)
        data = _variable_bytes(reader, max_length)
        kind = "nvarchar" if type_id == 0xE7 else "varchar"
        value = None if data is None else data.decode("utf-16-le" if kind == "nvarchar" else "cp1252", errors="replace")
    elif type_id == 0xA5:  # VARBINARY
        data = _variable_bytes(reader, reader.unpack("<H"))
        kind, value = "varbinary", None if data is None else data.hex()
    else:
        raise PeerError(f"RPC parameter {name!r} has a type the peer does not read: {type_id:#x}")
    return {"name": name, "output": bool(status & 0x01), "type": kind, "value": value}


def parse_rpc(body):
    """An RPC request: ALL_HEADERS, the procedure by name or by number, option flags, then parameters."""
    reader = Reader(body, "RPC request")
    if len(body) >= 4:
        total = struct.unpack("<I", body[0:4])[0]
        if total < 4 or total > len(body):
            raise PeerError("RPC ALL_HEADERS length does not fit the message")
        reader.take(total)
    name_length = reader.unpack("<H")
    if name_length == 0xFFFF:
        procedure_id = reader.unpack("<H")
        procedure = PROCEDURE_IDS.get(procedure_id, f"#{procedure_id}")
    else:
        procedure = reader.take(name_length * 2).decode("utf-16-le", errors="replace")
    reader.unpack("<H")  # option flags
    parameters = []
    while not reader.at_end():
        if reader.data[reader.position] in (0x80, 0xFF, 0xFE):
            raise PeerError("the peer answers one RPC per request")
        parameters.append(_rpc_parameter(reader))
    return procedure, parameters


# ----------------------------------------------------------------------------------------------------
# Connection


class Connection:
    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.script = peer.script
        self.raw = bytearray()      # bytes read from the socket and not used yet
        self.tls = None             # SSLObject while TLS carries the TDS packets
        self.incoming = None
        self.outgoing = None
        self.plain = bytearray()    # decrypted bytes not used yet
        self.packet_size = DEFAULT_PACKET_SIZE

    # Socket level

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        return data

    def _raw_bytes(self, count):
        while len(self.raw) < count:
            self.raw += self._recv()
        data = bytes(self.raw[:count])
        del self.raw[:count]
        return data

    def _stream_bytes(self, count):
        """Bytes of the TDS stream: from TLS records while TLS is on, from the socket otherwise."""
        if self.tls is None:
            return self._raw_bytes(count)
        while len(self.plain) < count:
            try:
                self.plain += self.tls.read(65536)
            except ssl.SSLWantReadError:
                if self.raw:
                    self.incoming.write(bytes(self.raw))
                    self.raw.clear()
                else:
                    self.incoming.write(self._recv())
            except ssl.SSLZeroReturnError:
                raise EOFError
        data = bytes(self.plain[:count])
        del self.plain[:count]
        return data

    def send(self, data):
        if self.tls is None:
            self.sock.sendall(data)
            return
        self.tls.write(data)
        self.sock.sendall(self.outgoing.read())

    def read_packet(self, reader=None):
        reader = reader or self._stream_bytes
        header = reader(8)
        packet_type, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise PeerError("packet length below its header")
        return packet_type, status, reader(length - 8)

    def read_message(self):
        packet_type, status, body = self.read_packet()
        while not status & STATUS_EOM:
            next_type, status, more = self.read_packet()
            if next_type != packet_type:
                raise PeerError("packet type changed inside a message")
            body += more
        return packet_type, body

    def send_message(self, payload, packet_type=TABULAR_RESULT):
        self.send(packets(packet_type, payload, self.packet_size))

    # Stages

    def run(self):
        try:
            self._serve()
        except (EOFError, ConnectionError, ssl.SSLError, OSError):
            pass
        except PeerError as error:
            self.peer.record({"event": "protocolError", "message": str(error)})
        finally:
            self.sock.close()

    def _serve(self):
        packet_type, body = self.read_message()
        if packet_type != PRELOGIN:
            raise PeerError(f"expected PRELOGIN, got packet type {packet_type:#x}")
        client_options = parse_prelogin(body)
        client_encryption = client_options.get(0x01, b"\x02")[:1] or b"\x02"
        client_encryption = client_encryption[0] & 0x0F
        answer = self.peer.encryption
        self.send_message(prelogin_response(answer))
        mode = encryption_mode(client_encryption, answer)
        self.peer.record({"event": "prelogin", "clientEncryption": client_encryption, "answer": answer, "mode": mode})

        if mode != "none":
            self._handshake()
            self.peer.record({"event": "tls", "version": self.tls.version()})

        packet_type, body = self.read_message()
        if packet_type != LOGIN7:
            raise PeerError(f"expected LOGIN7, got packet type {packet_type:#x}")
        login = parse_login7(body)
        if mode == "login":
            # Login-only encryption: the client drops TLS right after LOGIN7.
            if self.plain:
                raise PeerError("bytes after LOGIN7 inside TLS under login-only encryption")
            self.tls = None
        if not self._login(login):
            return
        while True:
            packet_type, body = self.read_message()
            if packet_type == SQL_BATCH:
                if not self._batch(batch_text(body)):
                    return
            elif packet_type == RPC:
                if not self._rpc(*parse_rpc(body)):
                    return
            elif packet_type == ATTENTION:
                self.peer.record({"event": "attention"})
                self.send_message(done_token(attention=True))
            else:
                raise PeerError(f"unexpected packet type {packet_type:#x}")

    def _handshake(self):
        """Runs the server side of TLS with its records inside PRELOGIN packets, one packet per flight."""
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.peer.tls_context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        flight_type = self.script.get("tlsPacketType", PRELOGIN)
        while True:
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            flight = self.outgoing.read()
            if flight:
                self.sock.sendall(packets(flight_type, flight, self.packet_size))
            if done:
                break
            packet_type, status, body = self.read_packet(self._raw_bytes)
            if packet_type != PRELOGIN:
                raise PeerError(f"expected a PRELOGIN packet with TLS, got type {packet_type:#x}")
            self.incoming.write(body)
        self.tls = tls

    def _login(self, login):
        expected = self.script.get("login", {})
        accepted = (login["user"] == expected.get("user", login["user"])
                    and login["password"] == expected.get("password", login["password"]))
        self.peer.record({"event": "login", "accepted": accepted,
                          **{k: v for k, v in login.items() if k != "password"}})
        if not accepted:
            error = message_token(0xAA, {"number": 18456, "state": 1, "class": 14,
                                         "message": f"Login failed for user '{login['user']}'."})
            self.send_message(error + done_token(error=True))
            return False

        if "loginReply" in self.script:
            reply, close = tokens_from(self.script["loginReply"])
            self.send_message(reply)
            return not close

        database = login["database"] or expected.get("database", "master")
        requested = login["packetSize"] or DEFAULT_PACKET_SIZE
        packet_size = self.script.get("packetSize", min(max(requested, 512), MAX_PACKET_SIZE))
        version = login["tdsVersion"] if (login["tdsVersion"] >> 24) == 0x74 else 0x74000004
        reply = (env_change(1, database, "master")
                 + message_token(0xAB, {"number": 5701, "state": 2, "class": 0,
                                        "message": f"Changed database context to '{database}'."})
                 + env_change(7, DEFAULT_COLLATION, b"")
                 + env_change(2, "us_english", "")
                 + login_ack(version)
                 + env_change(4, str(packet_size), str(DEFAULT_PACKET_SIZE))
                 + done_token())
        self.send_message(reply)
        # The login reply still goes in packets of the old size; the new one holds from the next message.
        self.packet_size = packet_size
        return True

    def _rule_reply(self, sql, in_procedure=False):
        """The scripted reply of the first rule that matches the statement."""
        for rule in self.script.get("batches", []):
            if ("sql" in rule and rule["sql"].strip() == sql.strip()) or (
                    "sqlRegex" in rule and re.fullmatch(rule["sqlRegex"], sql.strip(), re.S)):
                return tokens_from(rule["reply"], in_procedure)
        return tokens_from(self.script.get("defaultReply", [{"done": {}}]), in_procedure)

    def _batch(self, sql):
        self.peer.record({"event": "batch", "sql": sql})
        reply, close = self._rule_reply(sql)
        if reply:
            self.send_message(reply)
        return not close


    def _rpc(self, procedure, parameters):
        """sp_executesql runs its first parameter as the statement; any other procedure is matched by name.
        The reply ends as a procedure's does: RETURNSTATUS 0, then DONEPROC."""
        statement = procedure
        if procedure == "sp_executesql" and parameters and isinstance(parameters[0]["value"], str):
            statement = parameters[0]["value"]
        self.peer.record({"event": "rpc", "procedure": procedure, "sql": statement, "parameters": parameters})
        reply, close = self._rule_reply(statement, in_procedure=True)
        if close:
            if reply:
                self.send_message(reply)
            return False
        self.send_message(reply + b"\x79" + struct.pack("<i", 0) + done_token(token=0xFE))
        return True


def encryption_mode(client, server):
    """'none', 'login' (only LOGIN7 in TLS) or 'full', from both PRELOGIN ENCRYPTION values."""
    if client == 0x02 or server == 0x02:
        return "none"
    if client == 0x00 and server == 0x00:
        return "login"
    return "full"


# ----------------------------------------------------------------------------------------------------
# Listener


class Peer:
    def __init__(self, args):
        self.script = {}
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)
        name = args.encryption or self.script.get("encryption", "not-sup")
        if name not in ENCRYPTION_VALUES:
            raise SystemExit(f"tds_peer: unknown encryption answer {name!r}")
        self.encryption = ENCRYPTION_VALUES[name]
        self.record_path = args.record
        self.record_lock = threading.Lock()
        self.tls_context = None
        cert = args.cert or os.environ.get("VELM_TEST_SERVER_CERT")
        key = args.key or os.environ.get("VELM_TEST_SERVER_KEY")
        if cert and key:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.maximum_version = (ssl.TLSVersion.TLSv1_3 if self.script.get("tlsMaxVersion") == "1.3"
                                       else ssl.TLSVersion.TLSv1_2)
            # Session tickets would follow the handshake as records the client does not wait for.
            context.num_tickets = 0
            self.tls_context = context

    def record(self, event):
        if not self.record_path:
            return
        with self.record_lock, open(self.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event) + "\n")

    def serve(self, port_file, once):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        port = listener.getsockname()[1]
        temporary = port_file + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(f"{port}\n")
        os.replace(temporary, port_file)
        print(f"listening {port}", flush=True)
        while True:
            sock, _ = listener.accept()
            connection = Connection(sock, self)
            if once:
                connection.run()
                return
            threading.Thread(target=connection.run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="Scripted TDS server for tests.")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--script")
    parser.add_argument("--encryption", choices=sorted(ENCRYPTION_VALUES))
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--record")
    parser.add_argument("--once", action="store_true", help="serve one connection, then exit")
    args = parser.parse_args()
    peer = Peer(args)
    if peer.encryption != ENCRYPTION_VALUES["not-sup"] and peer.tls_context is None:
        raise SystemExit("tds_peer: encryption needs --cert and --key (or VELM_TEST_SERVER_CERT/KEY)")
    peer.serve(args.port_file, args.once)


if __name__ == "__main__":
    sys.exit(main())
