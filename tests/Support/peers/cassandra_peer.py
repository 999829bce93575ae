"""A Cassandra node (native protocol v4) that answers STARTUP with READY, USE with SET_KEYSPACE,
and every other query with an empty page of rows that says more pages follow. It logs each
query it is asked, with its paging state when there is one."""
import struct

import peerbase

READY, RESULT, STARTUP, QUERY = 0x02, 0x08, 0x01, 0x07


def string(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data


def frame(opcode, stream, body):
    return struct.pack(">BBhBi", 0x84, 0, stream, opcode, len(body)) + body


def empty_page(number):
    state = b"page-%d" % number
    # Rows: flags "one keyspace and table for all columns" (1) and "more pages" (2), one int column,
    # the paging state.
    metadata = struct.pack(">ii", 0x0001 | 0x0002, 1) + struct.pack(">i", len(state)) + state
    metadata += string("shop") + string("items") + string("id") + struct.pack(">H", 0x0009)
    return struct.pack(">i", 2) + metadata + struct.pack(">i", 0)


def main():
    options = peerbase.arguments()

    def handle(connection):
        pages = 0
        while True:
            version, flags, stream, opcode, length = struct.unpack(">BBhBi", peerbase.read_exactly(connection, 9))
            body = peerbase.read_exactly(connection, length)
            if opcode == STARTUP:
                connection.sendall(frame(READY, stream, b""))
                continue
            if opcode != QUERY:
                return
            text_length = struct.unpack(">i", body[:4])[0]
            cql = body[4:4 + text_length].decode()
            if cql.upper().startswith("USE "):
                connection.sendall(frame(RESULT, stream, struct.pack(">i", 3) + string("shop")))
                continue
            pages += 1
            peerbase.log(options, cql)
            connection.sendall(frame(RESULT, stream, empty_page(pages)))

    peerbase.serve(options, handle)


main()
