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
  "packetSize":      the packet size the login acknowledgement announces (default: what the client asked for)
  "loginReply":      TOKENS answering an accepted LOGIN7 (default: [{"loginAck": {}}, {"done": {}}])
  "loginReplies":    [TOKENS, TOKENS, ...]: the reply to the 1st, 2nd, ... LOGIN7 with that login name; the
                     last one repeats (so a test gets 40613 twice, then a login)
  "batches":         [{"sql": TEXT | "sqlRegex": PATTERN, "reply": TOKENS}, ...]; the first match wins
  "defaultReply":    TOKENS for a batch that matches nothing (default: a DONE without a count)
  "users":           {"<login name>": {...}}: for a LOGIN7 with that name, these keys replace the top
                     level's from the login on ("loginReply", "loginReplies", "batches", "defaultReply",
                     "packetSize", "sspi", "fedAuth"'s token, "silent": "login" or "batch"); a "password"
                     there is the one that login must give. What PRELOGIN answers comes from the top level.
  "silent":          "prelogin" | "login" | "batch": the peer reads the client's message of that stage and
                     never answers it nor anything after it, until the client goes away
  "sspi":            {"login": HEX, "rounds": [{"challenge": HEX, "expect": HEX}, ...]}: a LOGIN7 asking
                     for integrated security must carry the "login" bytes (when given); each round sends an
                     SSPI token with the challenge and expects an SSPI message (type 0x11) with exactly
                     those bytes; then the login reply follows
  "fedAuth":         {"token": TEXT, "nonce": HEX (32 bytes), "stsUrl": ..., "spn": ..., "required": bool}:
                     the PRELOGIN answer says FEDAUTHREQUIRED when the client offered it (and "required" is
                     not false) and carries the nonce when given. A LOGIN7 with the FEDAUTH feature of the
                     later-token library gets FEDAUTHINFO (STS URL and SPN), then must send a FEDAUTH token
                     message (type 0x08) with the token and, when the peer sent one, the nonce echoed; with
                     the security-token library the token (and nonce) come in LOGIN7 itself. The login
                     acknowledgement then holds FEATUREEXTACK for FEDAUTH, right after LOGINACK.
A LOGIN7 with a wrong password or token, an unexpected SSPI message, or integrated or federated
security the script does not hold gets ERROR 18456 and DONE(error), and the connection closes.

A token list holds objects, each one of:
  {"result": "types"}                                the canned result with every common value type
  {"result": {"columns": [{"name", "type", ...}], "rows": [[...], ...]}}   COLMETADATA + ROWs
  {"result": {"columns": [...], "generate": N}}      COLMETADATA + N ROWs made as they are sent: row i
        (from 1) holds i in int columns (smallint, tinyint: wrapped), i * 4294967296 in bigint, "row i" in
        nvarchar and varchar, i / 100 in decimal and numeric, i % 2 in bit, i / 4 in float,
        2000-01-01T00:00:00 plus i seconds in datetime2 and 2000-01-01 plus i days in date
  {"info": {"number", "state", "class", "message"}}  an INFO token
  {"error": {"number", "state", "class", "message"}} an ERROR token
  {"done": {"count": N, "more": bool, "error": bool, "attention": bool}}  a DONE token
  {"hex": "..."}                                     raw bytes, as they are
  {"sleep": MS}                                      sends what came before, then waits MS milliseconds
  {"attentionAckDelay": MS}                          (anywhere in the list) an ATTENTION that cuts this
                                                     reply short is acknowledged MS milliseconds late
  {"loginAck": {}}                                   the login acknowledgement (environment changes, the
                                                     "Changed database context" INFO, LOGINACK and the
                                                     packet size), without its DONE
  {"routing": {"host": H, "port": P}}                ENVCHANGE 20: log in at H:P instead
  {"close": true}                                    drop the connection after what came before
A login reply holding an "error" and no "loginAck" closes the connection after it, as a refusal does.
Column types: bit, tinyint, smallint, int, bigint, real, float, money, smallmoney, decimal, numeric
(with "precision" and "scale"), nvarchar, varchar, varbinary (with "length"), uniqueidentifier, date,
time, datetime2, datetimeoffset (with "scale"), datetime, xml, json; varchar may carry "collation" (its five bytes
in hex) and "encoding" (the Python codec its values are written in; default cp1252). Values in rows: JSON numbers, strings
(decimal and money as text, dates and times in ISO 8601, binary as hex, xml and json as their text), or null.

Replies are written as they are made, one packet at a time with blocking sends: a client that stops
reading stops the peer. Before each packet, and during a sleep, the peer looks for an ATTENTION from
the client; on one it stops at the next token (or row) boundary, ends the message there, and answers
with DONE(ATTN) in a message of its own (clients such as tedious wait for the acknowledgement in a new
message). An ATTENTION between requests is answered with DONE(ATTN) as well.

Transaction-manager requests are recorded as "transaction" (the request type and the payload after
ALL_HEADERS in hex) and answered with "transactionReply" when the script has one, else as a server
does: begin (5) with ENVCHANGE 8 and a new descriptor, commit (7) and rollback (8) with ENVCHANGE 9 or 10
(and ENVCHANGE 8 when the payload asks to begin afterwards), then DONE. Bulk-load data is recorded as
"bulkLoad" (its payload in hex) and answered with "bulkLoadReply" (default: a DONE without a count).

RPC requests are answered too: sp_executesql (by name or by number) is matched by its statement, the
first parameter, against the same "batches" rules; any other procedure by its name. The reply's DONE
entries become DONEINPROC, followed by RETURNSTATUS 0 and DONEPROC. Parameters may be int, bit, float,
nvarchar, varchar or varbinary (PLP values included), or NULL.

--record appends one JSON line per event for tests to read: connected and disconnected (with "session",
the how-manieth connection accepted, and "open", how many are open after it), prelogin, tls, login (with
"connection", the how-manieth LOGIN7 of that login name), loginRefused, sspi, fedAuthInfo, fedAuthToken, silent, batch and
rpc (with the parameters), attention ("whileReplying": whether it cut a reply short), writeBlocked (a reply's send found the client's window full),
protocolError. Requests and attentions carry their first packet's
"status" byte and "resetConnection" / "resetConnectionSkipTransaction" from it.
Helpers for values and results are in tds_peer_values.py, next to this script.
"""

import argparse
import json
import os
import re
import select
import socket
import ssl
import struct
import sys
import threading
import time

from tds_peer_values import (DEFAULT_COLLATION, PeerError, Sleep, Close, b_varchar, generated_rows, result_tokens,
                             us_varchar)

# Packet types
SQL_BATCH = 0x01
RPC = 0x03
TABULAR_RESULT = 0x04
ATTENTION = 0x06
FEDAUTH_TOKEN = 0x08
BULK_LOAD = 0x07
TRANSACTION_MANAGER = 0x0E
LOGIN7 = 0x10
SSPI_MESSAGE = 0x11
PRELOGIN = 0x12

STATUS_EOM = 0x01

ENCRYPTION_VALUES = {"off": 0x00, "on": 0x01, "not-sup": 0x02, "req": 0x03}


DEFAULT_PACKET_SIZE = 4096
MAX_PACKET_SIZE = 32767


# ----------------------------------------------------------------------------------------------------
# Byte helpers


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


def transaction_env_change(kind, new, old):
    """ENVCHANGE 8 (begin), 9 (commit) or 10 (rollback): transaction descriptors as 8-byte values."""
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return b"\xe3" + struct.pack("<H", len(body)) + body


def routing_env_change(host, port):
    """ENVCHANGE 20: the server the client must log in to instead (TCP, its port, its name)."""
    value = b"\x00" + struct.pack("<H", port) + us_varchar(host)
    body = b"\x14" + struct.pack("<H", len(value)) + value + struct.pack("<H", 0)
    return b"\xe3" + struct.pack("<H", len(body)) + body


def sspi_token(data):
    return b"\xed" + struct.pack("<H", len(data)) + data


def fedauth_info_token(sts_url, spn):
    """FEDAUTHINFO: the count of options, each option's id, length and offset (counted from the count),
    then the option data."""
    values = [(0x01, sts_url.encode("utf-16-le")), (0x02, spn.encode("utf-16-le"))]
    offset = 4 + 9 * len(values)
    table, data = bytearray(struct.pack("<I", len(values))), bytearray()
    for info_id, value in values:
        table += struct.pack("<BII", info_id, len(value), offset + len(data))
        data += value
    body = bytes(table + data)
    return b"\xee" + struct.pack("<I", len(body)) + body


def feature_ext_ack(features):
    out = bytearray(b"\xae")
    for feature_id, data in features:
        out += struct.pack("<BI", feature_id, len(data)) + data
    return bytes(out + b"\xff")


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


def prelogin_response(encryption, fedauth_required=False, nonce=None):
    options = [(0x00, bytes([16, 0, 0x10, 0x00, 0, 0])), (0x01, bytes([encryption])), (0x02, b"\x00"),
               (0x03, b""), (0x04, b"\x00")]
    if fedauth_required:
        options.append((0x06, b"\x01"))
    if nonce is not None:
        options.append((0x07, nonce))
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

    login = {
        "tdsVersion": tds_version, "packetSize": packet_size,
        "hostName": text(0), "user": text(1), "password": text(2, secret=True), "appName": text(3),
        "serverName": text(4), "library": text(6), "language": text(7), "database": text(8),
        "integratedSecurity": bool(body[25] & 0x80), "sspi": None, "fedAuth": None,
    }
    sspi_offset, sspi_length = struct.unpack("<HH", body[78:82])
    if sspi_length == 0xFFFF:
        sspi_length = struct.unpack("<I", body[90:94])[0]
    if login["integratedSecurity"]:
        if sspi_offset + sspi_length > len(body):
            raise PeerError("LOGIN7 SSPI data points past the message")
        login["sspi"] = body[sspi_offset:sspi_offset + sspi_length].hex()
    if body[27] & 0x10:  # the extension field points at the offset of the feature extensions
        offset, count = struct.unpack("<HH", body[56:60])
        if count < 4 or offset + 4 > len(body):
            raise PeerError("LOGIN7 extension points past the message")
        login["fedAuth"] = _fedauth_feature(body, struct.unpack("<I", body[offset:offset + 4])[0])
    return login


def _fedauth_feature(body, offset):
    """The FEDAUTH feature of LOGIN7's feature extensions, or None: its library (1 security token,
    2 a token sent later), its echo bit, and the workflow or the token with its nonce."""
    reader = Reader(body, "LOGIN7 feature extensions")
    reader.take(offset)
    while True:
        feature_id = reader.unpack("<B")
        if feature_id == 0xFF:
            return None
        data = Reader(reader.take(reader.unpack("<I")), "the FEDAUTH feature")
        if feature_id != 0x02:
            continue
        options = data.unpack("<B")
        feature = {"library": options >> 1, "echo": bool(options & 0x01)}
        if feature["library"] == 0x01:
            feature["token"] = data.take(data.unpack("<I")).decode("utf-16-le", errors="replace")
            feature["nonce"] = data.take(32).hex() if not data.at_end() else None
        elif feature["library"] == 0x02:
            feature["workflow"] = data.unpack("<B")
        return feature


def parse_fedauth_token(body):
    """The client's FEDAUTH token message: its data length, the token with its own length, then the
    nonce it echoes (when the server sent one)."""
    reader = Reader(body, "FEDAUTH token message")
    data_length = reader.unpack("<I")
    if data_length != len(body) - 4:
        raise PeerError("FEDAUTH token message length disagrees with the message")
    token = reader.take(reader.unpack("<I")).decode("utf-16-le", errors="replace")
    nonce = reader.take(32).hex() if not reader.at_end() else None
    if not reader.at_end():
        raise PeerError("FEDAUTH token message has bytes after its nonce")
    return token, nonce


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


class Attention(Exception):
    """The client asked to cancel the reply being written."""


class ReplyWriter:
    """Writes one tabular response as it is produced: full packets go out as soon as they fill, with
    blocking sends (a client that stops reading stops the writer), and before each packet the client
    is checked for an ATTENTION. Tokens are given whole, so a cancelled reply still ends on a token
    boundary; DONE(ATTN) follows it in a message of its own."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = bytearray()
        self.number = 0
        self.cancelled = False
        self.blocked = False
        self.ack_delay = 0

    def _header(self, length, status):
        return struct.pack(">BBHHBB", TABULAR_RESULT, status, length + 8, 0, self.number % 256, 0)

    def _packet(self, payload, status):
        self.number += 1
        return self._header(len(payload), status) + payload

    def write(self, data):
        self.buffer += data
        room = self.connection.packet_size - 8
        if self.cancelled or len(self.buffer) <= room:
            return
        out = bytearray()
        sent = 0
        # Packets are copied once, straight from the buffer into what is sent.
        with memoryview(self.buffer) as view:
            while len(view) - sent > room:
                if self.connection.attention_arrived():
                    self.cancelled = True
                    break
                self.number += 1
                out += self._header(room, 0x00)
                out += view[sent:sent + room]
                sent += room
                if len(out) >= 65536:
                    self._send(out)
                    out = bytearray()
        if out:
            self._send(out)
        del self.buffer[:sent]
        if self.cancelled:
            raise Attention

    def _send(self, data):
        """Sends with a blocking send; the first time the client's window is full, records it."""
        self.connection.send(data, None if self.blocked else self._on_blocked)

    def _on_blocked(self):
        self.blocked = True
        self.connection.peer.record({"event": "writeBlocked"})

    def pause(self, seconds):
        """Sends what is written so far, then waits, watching for an ATTENTION."""
        if self.buffer:
            self.connection.send(self._packet(bytes(self.buffer), 0x00))
            self.buffer.clear()
        if self.connection.attention_arrived(seconds):
            self.cancelled = True
            raise Attention

    def finish(self):
        if self.cancelled:
            # The cut reply ends at the token boundary reached (nothing of it, when nothing went out
            # yet); the acknowledgement follows as a message of its own.
            if self.number:
                self._end_message()
            # A late acknowledgement leaves the client time to send more; what it sends is read after.
            time.sleep(self.ack_delay)
            self.connection.send_message(done_token(attention=True))
            return
        self._end_message()

    def _end_message(self):
        room = self.connection.packet_size - 8
        out = bytearray()
        while len(self.buffer) > room:
            out += self._packet(self.buffer[:room], 0x00)
            del self.buffer[:room]
        out += self._packet(bytes(self.buffer), STATUS_EOM)
        self.buffer.clear()
        self.connection.send(bytes(out))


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
        self.login = None
        self.nonce = None           # the PRELOGIN nonce sent to the client
        self.next_packet_size = None  # the packet size a login acknowledgement announced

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

    def _decrypt_available(self):
        self.incoming.write(bytes(self.raw))
        self.raw.clear()
        while True:
            try:
                self.plain += self.tls.read(65536)
            except ssl.SSLWantReadError:
                return
            except ssl.SSLZeroReturnError:
                raise EOFError

    def _stream_bytes(self, count):
        """Bytes of the TDS stream: from TLS records while TLS is on, from the socket otherwise."""
        if self.tls is None:
            return self._raw_bytes(count)
        while len(self.plain) < count:
            self._decrypt_available()
            if len(self.plain) < count:
                self.raw += self._recv()
        data = bytes(self.plain[:count])
        del self.plain[:count]
        return data

    def attention_arrived(self, timeout=0.0):
        """Whether the next packet from the client is an ATTENTION (taking it if so), waiting up to
        `timeout` seconds for one. Any other request stays unread for later."""
        deadline = time.monotonic() + timeout
        while True:
            stream = self.raw if self.tls is None else self.plain
            if len(stream) >= 8:
                if stream[0] != ATTENTION:
                    return False
                length = struct.unpack(">H", stream[2:4])[0]
                if len(stream) >= max(length, 8):
                    status = stream[1]
                    del stream[:max(length, 8)]
                    self.peer.record({"event": "attention", "whileReplying": True, **status_fields(status)})
                    return True
            remaining = deadline - time.monotonic()
            readable, _, _ = select.select([self.sock], [], [], max(remaining, 0))
            if not readable:
                return False
            self.raw += self._recv()
            if self.tls is not None:
                self._decrypt_available()

    def send(self, data, on_blocked=None):
        """Sends the bytes (through TLS while it is on), blocking until they are all taken; calls
        `on_blocked` first when the socket cannot take them all at once."""
        if self.tls is not None:
            self.tls.write(data)
            data = self.outgoing.read()
        sent = 0
        if on_blocked is not None:
            try:
                sent = self.sock.send(data, socket.MSG_DONTWAIT)
            except BlockingIOError:
                sent = 0
            if sent < len(data):
                on_blocked()
        if sent < len(data):
            self.sock.sendall(memoryview(data)[sent:])

    def read_packet(self, reader=None):
        reader = reader or self._stream_bytes
        header = reader(8)
        packet_type, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise PeerError("packet length below its header")
        return packet_type, status, reader(length - 8)

    def read_message(self):
        """A whole client message: its type, the status byte of its first packet, and its payload."""
        packet_type, status, body = self.read_packet()
        first_status = status
        while not status & STATUS_EOM:
            next_type, status, more = self.read_packet()
            if next_type != packet_type:
                raise PeerError("packet type changed inside a message")
            body += more
        return packet_type, first_status, body

    def send_message(self, payload, packet_type=TABULAR_RESULT):
        self.send(packets(packet_type, payload, self.packet_size))

    def stay_silent(self, stage):
        """Answers nothing more, reading until the client goes away."""
        self.peer.record({"event": "silent", "stage": stage})
        while True:
            self._recv()

    # Replies

    def reply_chunks(self, entries, in_procedure=False):
        """A scripted token list as it is written: bytes, Sleep and Close. Inside a procedure the
        statements end in DONEINPROC (with "more" set: RETURNSTATUS and DONEPROC follow)."""
        for entry in entries:
            if "result" in entry:
                result = entry["result"]
                if isinstance(result, dict) and "generate" in result:
                    yield from generated_rows(result)
                else:
                    yield result_tokens(result)
            elif "info" in entry:
                yield message_token(0xAB, entry["info"])
            elif "error" in entry:
                yield message_token(0xAA, entry["error"])
            elif "done" in entry:
                d = entry["done"]
                if in_procedure:
                    yield done_token(d.get("count"), True, d.get("error", False), d.get("attention", False), token=0xFF)
                else:
                    yield done_token(d.get("count"), d.get("more", False), d.get("error", False), d.get("attention", False))
            elif "hex" in entry:
                yield bytes.fromhex(entry["hex"])
            elif "sleep" in entry:
                yield Sleep(entry["sleep"])
            elif "attentionAckDelay" in entry:
                continue
            elif "loginAck" in entry:
                yield self._login_ack()
            elif "routing" in entry:
                yield routing_env_change(entry["routing"]["host"], int(entry["routing"]["port"]))
            elif entry.get("close"):
                yield Close()
                return
            else:
                raise PeerError(f"unknown token entry {entry!r}")

    def write_reply(self, entries, in_procedure=False, ending=b""):
        """Writes a scripted reply (then `ending`, unless cancelled) as one message. Returns False when
        the script closes the connection."""
        writer = ReplyWriter(self)
        writer.ack_delay = next((e["attentionAckDelay"] / 1000 for e in entries if "attentionAckDelay" in e), 0)
        close = False
        try:
            for chunk in self.reply_chunks(entries, in_procedure):
                if isinstance(chunk, Sleep):
                    writer.pause(chunk.seconds)
                elif isinstance(chunk, Close):
                    close = True
                    break
                else:
                    writer.write(chunk)
            if not close:
                writer.write(ending)
        except Attention:
            pass
        if close and not writer.buffer and writer.number == 0:
            return False
        writer.finish()
        return not close

    # Stages

    def run(self):
        session = self.peer.socket_opened()
        try:
            self._serve()
        except (EOFError, ConnectionError, ssl.SSLError, OSError):
            pass
        except PeerError as error:
            self.peer.record({"event": "protocolError", "message": str(error)})
        finally:
            self.sock.close()
            self.peer.socket_closed(session)

    def _serve(self):
        packet_type, _, body = self.read_message()
        if packet_type != PRELOGIN:
            raise PeerError(f"expected PRELOGIN, got packet type {packet_type:#x}")
        if self.script.get("silent") == "prelogin":
            self.stay_silent("prelogin")
        client_options = parse_prelogin(body)
        client_encryption = client_options.get(0x01, b"\x02")[:1] or b"\x02"
        client_encryption = client_encryption[0] & 0x0F
        answer = self.peer.encryption
        fedauth = self.script.get("fedAuth")
        fedauth_required = fedauth is not None and fedauth.get("required", True) and 0x06 in client_options
        if fedauth is not None and "nonce" in fedauth:
            self.nonce = bytes.fromhex(fedauth["nonce"])
            if len(self.nonce) != 32:
                raise PeerError("a PRELOGIN nonce has 32 bytes")
        self.send_message(prelogin_response(answer, fedauth_required, self.nonce))
        mode = encryption_mode(client_encryption, answer)
        self.peer.record({"event": "prelogin", "clientEncryption": client_encryption, "answer": answer, "mode": mode,
                          "clientFedAuthRequired": 0x06 in client_options})

        if mode != "none":
            self._handshake()
            self.peer.record({"event": "tls", "version": self.tls.version()})

        packet_type, _, body = self.read_message()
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
            packet_type, status, body = self.read_message()
            if packet_type == SQL_BATCH:
                sql = batch_text(body)
                self.peer.record({"event": "batch", "sql": sql, **status_fields(status)})
                if not self._batch(sql):
                    return
            elif packet_type == RPC:
                if not self._rpc(*parse_rpc(body), status):
                    return
            elif packet_type == ATTENTION:
                self.peer.record({"event": "attention", "whileReplying": False, **status_fields(status)})
                self.send_message(done_token(attention=True))
            elif packet_type == TRANSACTION_MANAGER:
                if not self._transaction(body, status):
                    return
            elif packet_type == BULK_LOAD:
                self.peer.record({"event": "bulkLoad", "payload": body.hex(), **status_fields(status)})
                if not self.write_reply(self.script.get("bulkLoadReply", [{"done": {}}])):
                    return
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

    def _refuse_login(self, login, reason):
        self.peer.record({"event": "loginRefused", "reason": reason})
        self.send_message(message_token(0xAA, {"number": 18456, "state": 1, "class": 14,
                                               "message": f"Login failed for user '{login['user']}'."})
                          + done_token(error=True))
        return False

    def _login(self, login):
        self.login = login
        user = self.script.get("users", {}).get(login["user"])
        if user is not None:
            # A scenario chosen by the login name: its keys replace the top level's.
            self.script = {**self.script, **user}
            expected = {"password": user.get("password", user.get("login", {}).get("password"))}
        else:
            expected = self.script.get("login", {})
        if expected.get("password") is None:
            expected = {**expected, "password": login["password"]}
        number = self.peer.count_login(login["user"])
        challenged = login["integratedSecurity"] or login["fedAuth"] is not None
        accepted = challenged or (login["user"] == expected.get("user", login["user"])
                                  and login["password"] == expected["password"])
        self.peer.record({"event": "login", "accepted": accepted, "connection": number,
                          **{k: v for k, v in login.items() if k != "password"}})
        if not accepted:
            return self._refuse_login(login, "password")
        if self.script.get("silent") == "login":
            self.stay_silent("login")
        if login["integratedSecurity"] and not self._sspi_rounds(login):
            return False
        if login["fedAuth"] is not None and not self._fedauth(login["fedAuth"]):
            return False

        replies = self.script.get("loginReplies")
        if replies:
            reply = replies[min(number, len(replies)) - 1]
        else:
            reply = self.script.get("loginReply", [{"loginAck": {}}, {"done": {}}])
        acknowledged = any("loginAck" in entry for entry in reply)
        if not self.write_reply(reply):
            return False
        # The login reply still goes in packets of the old size; the new one holds from the next message.
        self.packet_size = self.next_packet_size or self.packet_size
        # A login that ends without an acknowledgement ends the connection, as a server's refusal does.
        return acknowledged or not any("error" in entry for entry in reply)

    def _sspi_rounds(self, login):
        """The scripted SSPI exchange: each challenge goes out as an SSPI token, and the client's SSPI
        message must carry the expected bytes."""
        sspi = self.script.get("sspi")
        if sspi is None:
            return self._refuse_login(login, "integrated security is not scripted")
        if "login" in sspi and sspi["login"].lower() != login["sspi"]:
            return self._refuse_login(login, "SSPI data of LOGIN7")
        for round_number, step in enumerate(sspi.get("rounds", []), start=1):
            self.send_message(sspi_token(bytes.fromhex(step["challenge"])))
            packet_type, _, body = self.read_message()
            if packet_type != SSPI_MESSAGE:
                raise PeerError(f"expected an SSPI message, got packet type {packet_type:#x}")
            accepted = body.hex() == step["expect"].lower()
            self.peer.record({"event": "sspi", "round": round_number, "payload": body.hex(), "accepted": accepted})
            if not accepted:
                return self._refuse_login(login, "SSPI message")
        return True

    def _fedauth(self, feature):
        """The federated login: the token comes with LOGIN7 (security token library) or, after the
        peer's FEDAUTHINFO, in a FEDAUTH token message; the nonce sent in PRELOGIN must come back."""
        fedauth = self.script.get("fedAuth")
        if fedauth is None:
            return self._refuse_login(self.login, "federated authentication is not scripted")
        if feature["library"] == 0x02:
            self.send_message(fedauth_info_token(fedauth.get("stsUrl", "https://login.example/common"),
                                                 fedauth.get("spn", "https://database.example/")))
            self.peer.record({"event": "fedAuthInfo", "workflow": feature["workflow"], "echo": feature["echo"]})
            packet_type, _, body = self.read_message()
            if packet_type != FEDAUTH_TOKEN:
                raise PeerError(f"expected a FEDAUTH token message, got packet type {packet_type:#x}")
            token, nonce = parse_fedauth_token(body)
        elif feature["library"] == 0x01:
            token, nonce = feature["token"], feature["nonce"]
        else:
            raise PeerError(f"FEDAUTH library {feature['library']} is not one the peer knows")
        expected_nonce = self.nonce.hex() if self.nonce is not None else None
        accepted = token == fedauth.get("token") and nonce == expected_nonce
        self.peer.record({"event": "fedAuthToken", "library": feature["library"], "token": token, "nonce": nonce,
                          "accepted": accepted})
        if not accepted:
            return self._refuse_login(self.login, "federated token")
        return True

    def _login_ack(self):
        """The acknowledgement of an accepted login, without its DONE: database, language, collation,
        LOGINACK, FEATUREEXTACK for a federated login, then the packet size. That size holds from the
        next message on."""
        login = self.login
        database = login["database"] or self.script.get("login", {}).get("database", "master")
        requested = login["packetSize"] or DEFAULT_PACKET_SIZE
        packet_size = self.script.get("packetSize", min(max(requested, 512), MAX_PACKET_SIZE))
        version = login["tdsVersion"] if (login["tdsVersion"] >> 24) == 0x74 else 0x74000004
        reply = (env_change(1, database, "master")
                 + message_token(0xAB, {"number": 5701, "state": 2, "class": 0,
                                        "message": f"Changed database context to '{database}'."})
                 + env_change(7, DEFAULT_COLLATION, b"")
                 + env_change(2, "us_english", "")
                 + login_ack(version))
        if login["fedAuth"] is not None:
            reply += feature_ext_ack([(0x02, b"")])
        reply += env_change(4, str(packet_size), str(DEFAULT_PACKET_SIZE))
        self.next_packet_size = packet_size
        return reply

    def _rule_reply(self, sql):
        """The scripted reply of the first rule that matches the statement."""
        for rule in self.script.get("batches", []):
            if ("sql" in rule and rule["sql"].strip() == sql.strip()) or (
                    "sqlRegex" in rule and re.fullmatch(rule["sqlRegex"], sql.strip(), re.S)):
                return rule["reply"]
        return self.script.get("defaultReply", [{"done": {}}])

    def _batch(self, sql):
        if self.script.get("silent") == "batch":
            self.stay_silent("batch")
        return self.write_reply(self._rule_reply(sql))

    def _transaction(self, body, status):
        """A transaction-manager request: ALL_HEADERS, the request type, then its payload."""
        if len(body) < 4:
            raise PeerError("a transaction-manager request without ALL_HEADERS")
        headers_length = struct.unpack("<I", body[:4])[0]
        if headers_length < 4 or len(body) < headers_length + 2:
            raise PeerError("a transaction-manager request cut short")
        request_type = struct.unpack("<H", body[headers_length:headers_length + 2])[0]
        payload = body[headers_length + 2:]
        self.peer.record({"event": "transaction", "requestType": request_type, "payload": payload.hex(),
                          **status_fields(status)})
        if "transactionReply" in self.script:
            return self.write_reply(self.script["transactionReply"])
        self.transaction_count = getattr(self, "transaction_count", 0) + 1
        descriptor = struct.pack("<Q", self.transaction_count)
        previous = getattr(self, "descriptor", b"")
        tokens = b""
        if request_type == 5:
            self.descriptor = descriptor
            tokens += transaction_env_change(8, descriptor, b"")
        elif request_type in (7, 8):
            tokens += transaction_env_change(9 if request_type == 7 else 10, b"", previous)
            self.descriptor = b""
            # CommitOrRollback: name length and name, then a flag byte that asks for a new transaction.
            name_length = payload[0] if payload else 0
            if len(payload) > 1 + name_length and payload[1 + name_length] & 0x01:
                self.descriptor = descriptor
                tokens += transaction_env_change(8, descriptor, b"")
        self.send_message(tokens + done_token())
        return True

    def _rpc(self, procedure, parameters, status):
        """sp_executesql runs its first parameter as the statement; any other procedure is matched by name.
        The reply ends as a procedure's does: RETURNSTATUS 0, then DONEPROC."""
        statement = procedure
        if procedure == "sp_executesql" and parameters and isinstance(parameters[0]["value"], str):
            statement = parameters[0]["value"]
        self.peer.record({"event": "rpc", "procedure": procedure, "sql": statement, "parameters": parameters,
                          **status_fields(status)})
        if self.script.get("silent") == "batch":
            self.stay_silent("batch")
        return self.write_reply(self._rule_reply(statement), in_procedure=True,
                                ending=b"\x79" + struct.pack("<i", 0) + done_token(token=0xFE))


def status_fields(status):
    """The packet status of a request as recorded: the byte, and the reset flags spelled out."""
    return {"status": status, "resetConnection": bool(status & 0x08),
            "resetConnectionSkipTransaction": bool(status & 0x10)}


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
        self.logins = {}
        self.sockets_lock = threading.Lock()
        self.sessions = 0
        self.open_sockets = 0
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

    def count_login(self, user):
        """How many LOGIN7 messages with this login name the peer has read, this one included."""
        with self.record_lock:
            self.logins[user] = self.logins.get(user, 0) + 1
            return self.logins[user]

    def socket_opened(self):
        """Records an accepted connection with its number (from 1) and how many are open now."""
        with self.sockets_lock:
            self.sessions += 1
            self.open_sockets += 1
            event = {"event": "connected", "session": self.sessions, "open": self.open_sockets}
        self.record(event)
        return event["session"]

    def socket_closed(self, session):
        with self.sockets_lock:
            self.open_sockets -= 1
            event = {"event": "disconnected", "session": session, "open": self.open_sockets}
        self.record(event)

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
