"""A MongoDB server that answers the handshake and ping properly and then spoils its reply to
find and aggregate in the way --mode names: overrun (a document longer than its message),
truncated (half a message, then the connection closed), huge (a header announcing 2 GB), sections (a
section of unknown kind) or deep (a reply of 20,000 documents nested in each other, 160 kB); or,
with deep-hello, answers even the handshake with such a reply.

With killable or unkillable, find runs until it is killed (or for 20 s, then answers with no
documents), and aggregate answers at once: with no documents, or on the collection "batched" with
two and its cursor left open, whose killCursors then waits until an aggregate on "release" comes (or
for 20 s). currentOp lists the running finds that its filter's "command.comment" matches, as a
mongod does; killOp ends the operation with "operation was interrupted" (killable), or is refused as
unauthorized, after which the find fails with another error (unkillable). The log names each
command, the collection of each aggregate, the opids that currentOp listed and killOp got, and the
cursors killCursors got."""
import struct
import threading

import peerbase

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013


class Int64(int):
    """An integer sent as BSON's 64-bit kind, as a cursor id is."""


def element(name, value):
    key = name.encode() + b"\0"
    if isinstance(value, Int64):
        return b"\x12" + key + struct.pack("<q", value)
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


def parse(data, at=0):
    """The BSON document at `at` as a dict, for the types the client sends in these commands."""
    (length,) = struct.unpack_from("<i", data, at)
    end, i, out = at + length - 1, at + 4, {}
    while i < end:
        kind = data[i]
        key_end = data.index(b"\0", i + 1)
        key, i = data[i + 1:key_end].decode(), key_end + 1
        if kind == 0x01:
            (value,) = struct.unpack_from("<d", data, i)
            i += 8
        elif kind == 0x02:
            (size,) = struct.unpack_from("<i", data, i)
            value, i = data[i + 4:i + 3 + size].decode(), i + 4 + size
        elif kind in (0x03, 0x04):
            value = parse(data, i)
            if kind == 0x04:
                value = list(value.values())
            i += struct.unpack_from("<i", data, i)[0]
        elif kind == 0x05:
            (size,) = struct.unpack_from("<i", data, i)
            value, i = data[i + 5:i + 5 + size], i + 5 + size
        elif kind == 0x07:
            value, i = data[i:i + 12], i + 12
        elif kind == 0x08:
            value, i = data[i] == 1, i + 1
        elif kind in (0x09, 0x11, 0x12):
            (value,) = struct.unpack_from("<q", data, i)
            i += 8
        elif kind == 0x0A:
            value = None
        elif kind == 0x10:
            (value,) = struct.unpack_from("<i", data, i)
            i += 4
        else:
            raise ValueError(kind)
        out[key] = value
    return out


def first_key(data):
    """The name of a BSON document's first field (a command's name)."""
    end = data.index(b"\0", 5)
    return data[5:end].decode()


HELLO = {"ok": 1.0, "ismaster": True, "helloOk": True, "maxWireVersion": 13, "minWireVersion": 0,
         "maxBsonObjectSize": 16777216, "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000,
         "localTime": 0, "connectionId": 1}


def nested(levels):
    """{"a": {"a": ... {}}}: `levels` documents in all, built without recursion."""
    # A document holding the next one is 8 bytes longer: length, type, key "a", end byte.
    opening = b"".join(struct.pack("<i", 5 + 8 * (level - 1)) + b"\x03a\0" for level in range(levels, 1, -1))
    return opening + struct.pack("<i", 5) + b"\0" * levels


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
    if mode in ("deep", "deep-hello"):
        body = struct.pack("<I", 0) + b"\0" + nested(20000)
        return header(16 + len(body), 1, request_id, OP_MSG) + body, False
    if mode == "sections":
        body = struct.pack("<I", 0) + b"\x07" + document({"ok": 1.0})
        return header(16 + len(body), 1, request_id, OP_MSG) + body, False
    raise ValueError(mode)


class Operations:
    """The finds running on every connection, by opid, as currentOp and killOp see them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next_opid = 4100
        self.running = {}
        self.released = threading.Event()

    def start(self, comment):
        with self.lock:
            self.next_opid += 1
            self.running[self.next_opid] = {"comment": comment, "ended": threading.Event(), "killed": False}
            return self.next_opid, self.running[self.next_opid]

    def end(self, opid):
        with self.lock:
            self.running.pop(opid, None)

    def matching(self, question):
        """The running operations a currentOp filter selects by "command.comment", alone or in $or."""
        conditions = question.get("$or", []) + [question]
        comments = {c["command.comment"] for c in conditions if "command.comment" in c}
        with self.lock:
            return [opid for opid, op in self.running.items() if op["comment"] in comments]

    def kill(self, opid):
        with self.lock:
            op = self.running.get(opid)
            if op:
                op["killed"] = True
                op["ended"].set()


def cancellable(options, operations, connection, request_id, command, body):
    """Answers the commands of the killable and unkillable modes; False for any other command."""
    if command == "find":
        comment = parse(body, 5).get("comment")
        opid, op = operations.start(comment)
        peerbase.log(options, f"running find {opid}")
        op["ended"].wait(20)
        operations.end(opid)
        if op["killed"]:
            reply = {"ok": 0.0, "errmsg": "operation was interrupted", "code": 11601, "codeName": "Interrupted"}
        elif options.mode == "unkillable" and op["ended"].is_set():
            reply = {"ok": 0.0, "errmsg": "operation exceeded time limit", "code": 50,
                     "codeName": "MaxTimeMSExpired"}
        else:
            reply = {"cursor": {"id": 0, "ns": "velm.items", "firstBatch": []}, "ok": 1.0}
        connection.sendall(op_msg(request_id, reply))
    elif command == "aggregate":
        collection = parse(body, 5)["aggregate"]
        peerbase.log(options, f"aggregate {collection}")
        if collection == "release":
            operations.released.set()
        # "batched" leaves its cursor open on the server after two documents, so that the client
        # closes it with killCursors.
        batch, cursor = ([{"n": 1}, {"n": 2}], Int64(91)) if collection == "batched" else ([], Int64(0))
        connection.sendall(op_msg(request_id, {
            "cursor": {"id": cursor, "ns": f"velm.{collection}", "firstBatch": batch}, "ok": 1.0}))
    elif command == "killCursors":
        peerbase.log(options, "killCursors " + " ".join(str(c) for c in parse(body, 5)["cursors"]))
        operations.released.wait(20)
        connection.sendall(op_msg(request_id, {"cursorsKilled": parse(body, 5)["cursors"], "ok": 1.0}))
    elif command == "currentOp":
        found = operations.matching(parse(body, 5))
        peerbase.log(options, "currentOp listed " + " ".join(str(opid) for opid in found))
        inprog = [{"type": "op", "opid": opid, "active": True, "op": "command", "ns": "velm.items",
                   "command": {"find": "items", "comment": operations.running.get(opid, {}).get("comment", ""),
                               "$db": "velm"}} for opid in found]
        connection.sendall(op_msg(request_id, {"inprog": inprog, "ok": 1.0}))
    elif command == "killOp":
        opid = parse(body, 5)["op"]
        peerbase.log(options, f"killOp {opid}")
        if options.mode == "killable":
            operations.kill(opid)
            connection.sendall(op_msg(request_id, {"info": "attempting to kill op", "ok": 1.0}))
        else:
            connection.sendall(op_msg(request_id, {
                "ok": 0.0, "errmsg": f"not authorized on admin to execute command {{ killOp: 1, op: {opid} }}",
                "code": 13, "codeName": "Unauthorized"}))
            with operations.lock:
                if opid in operations.running:
                    operations.running[opid]["ended"].set()
    else:
        return False
    return True


def main():
    options = peerbase.arguments(lambda p: p.add_argument("--mode", required=True))
    operations = Operations()

    def handle(connection):
        while True:
            length, request_id, _, op_code = struct.unpack("<iiii", peerbase.read_exactly(connection, 16))
            body = peerbase.read_exactly(connection, length - 16)
            if op_code == OP_QUERY:
                # The handshake's legacy query: whatever it asks, the answer is a hello.
                if options.mode == "deep-hello":
                    body = struct.pack("<iqii", 0, 0, 0, 1) + nested(20000)
                    connection.sendall(header(16 + len(body), 1, request_id, OP_REPLY) + body)
                else:
                    connection.sendall(op_reply(request_id, HELLO))
                continue
            if op_code != OP_MSG:
                return
            command = first_key(body[5:])
            peerbase.log(options, command)
            if options.mode in ("killable", "unkillable") and command.lower() not in ("hello", "ismaster"):
                if cancellable(options, operations, connection, request_id, command, body):
                    continue
            if command.lower() in ("hello", "ismaster") and options.mode != "deep-hello":
                connection.sendall(op_msg(request_id, HELLO))
            elif command.lower() in ("hello", "ismaster"):
                connection.sendall(spoiled(options.mode, request_id)[0])
            elif command in ("find", "aggregate"):
                reply, close = spoiled(options.mode, request_id)
                connection.sendall(reply)
                if close:
                    return
            else:
                connection.sendall(op_msg(request_id, {"ok": 1.0}))

    peerbase.serve(options, handle)


main()
