"""A MongoDB server that answers the handshake and ping properly and then spoils its reply to
find and aggregate in the way --mode names: overrun (a document longer than its message),
truncated (half a message, then the connection closed), huge (a header announcing 2 GB), or
sections (a section of unknown kind)."""
import struct

import peerbase

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013


def element(name, value):
    key = name.encode() + b"\0"
    if isinstance(value, bool):
        return b"\x08" + key + (b"\x01" if value else b"\x00")
    if isinstance(value, int):
        return b"\x10" + key + struct.pack("<i", value)
    if isinstance(value, float):
        return b"\x01" + key + struct.pack("<d", value)
    if isinstance(value, str):
        text = value.encode() + b"\0"
        return b"\x02" + key + struct.pack("<i", len(text)) + text
    if isinstance(value, dict):
        return b"\x03" + key + document(value)
    if isinstance(value, list):
        return b"\x04" + key + document({str(i): v for i, v in enumerate(value)})
    raise TypeError(value)


def document(fields):
    body = b"".join(element(k, v) for k, v in fields.items())
    return struct.pack("<i", len(body) + 5) + body + b"\0"


def first_key(data):
    """The name of a BSON document's first field (a command's name)."""
    end = data.index(b"\0", 5)
    return data[5:end].decode()


HELLO = {"ok": 1.0, "ismaster": True, "helloOk": True, "maxWireVersion": 13, "minWireVersion": 0,
         "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000,
         "localTime": 0, "connectionId": 1}


def header(length, request_id, response_to, op_code):
    return struct.pack("<iiii", length, request_id, response_to, op_code)


def op_reply(request_id, fields):
    body = struct.pack("<iqii", 0, 0, 0, 1) + document(fields)
    return header(16 + len(body), 1, request_id, OP_REPLY) + body


def op_msg(request_id, fields):
    body = struct.pack("<I", 0) + b"\0" + document(fields)
    return header(16 + len(body), 1, request_id, OP_MSG) + body


def spoiled(mode, request_id):
    if mode == "overrun":
        # The document claims 4096 bytes; the message holds 24 of it.
        inner = struct.pack("<i", 4096) + b"\x10ok\0" + struct.pack("<i", 1) + b"\x10n\0" + struct.pack("<i", 2)
        body = struct.pack("<I", 0) + b"\0" + inner
        return header(16 + len(body), 1, request_id, OP_MSG) + body, False
    if mode == "truncated":
        whole = op_msg(request_id, {"cursor": {"id": 0, "ns": "velm.items", "firstBatch": []}, "ok": 1.0})
        return whole[: len(whole) // 2], True
    if mode == "huge":
        return header(0x7FFFFFFF, 1, request_id, OP_MSG) + b"\0" * 64, False
    if mode == "sections":
        body = struct.pack("<I", 0) + b"\x07" + document({"ok": 1.0})
        return header(16 + len(body), 1, request_id, OP_MSG) + body, False
    raise ValueError(mode)


def main():
    options = peerbase.arguments(lambda p: p.add_argument("--mode", required=True))

    def handle(connection):
        while True:
            length, request_id, _, op_code = struct.unpack("<iiii", peerbase.read_exactly(connection, 16))
            body = peerbase.read_exactly(connection, length - 16)
            if op_code == OP_QUERY:
                # The handshake's legacy query: whatever it asks, the answer is a hello.
                connection.sendall(op_reply(request_id, HELLO))
                continue
            if op_code != OP_MSG:
                return
            command = first_key(body[5:])
            peerbase.log(options, command)
            if command.lower() in ("hello", "ismaster"):
                connection.sendall(op_msg(request_id, HELLO))
            elif command in ("find", "aggregate"):
                reply, close = spoiled(options.mode, request_id)
                connection.sendall(reply)
                if close:
                    return
            else:
                connection.sendall(op_msg(request_id, {"ok": 1.0}))

    peerbase.serve(options, handle)


main()
