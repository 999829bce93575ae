#!/usr/bin/env python3
"""A hostile PostgreSQL server for tests: it declines TLS and asks for the password in a form it can use.

    hostile_postgres.py --log FILE --mode clear|md5

An SSLRequest is answered "N" (as anyone on the path can answer it); after the startup message the peer
asks for AuthenticationCleartextPassword (clear) or AuthenticationMD5Password (md5). Every message
received is logged with its raw bytes ("received: "), so a password or MD5 answer would be in the log.
The port is printed as "listening PORT" once connections are taken.
"""

import argparse
import socket
import struct
import sys


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the client went away")
        data += chunk
    return data


def serve(connection, mode, log):
    while True:
        length = struct.unpack(">I", read_exactly(connection, 4))[0]
        body = read_exactly(connection, length - 4)
        log.write(b"received: " + body + b"\n")
        if struct.unpack(">I", body[:4])[0] in (80877103, 80877104):  # SSLRequest, GSSENCRequest
            connection.sendall(b"N")
            continue
        break
    if mode == "clear":
        connection.sendall(b"R" + struct.pack(">II", 8, 3))
    else:
        connection.sendall(b"R" + struct.pack(">II", 12, 5) + b"salt")
    log.write(b"asked for the password\n")
    while True:
        tag = read_exactly(connection, 1)
        length = struct.unpack(">I", read_exactly(connection, 4))[0]
        log.write(b"received: " + tag + read_exactly(connection, length - 4) + b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", required=True, choices=["clear", "md5"])
    args = parser.parse_args()
    log = open(args.log, "ab", buffering=0)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("listening", listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        try:
            serve(connection, args.mode, log)
        except (ConnectionError, OSError):
            pass
        finally:
            connection.close()
            log.write(b"disconnected\n")


if __name__ == "__main__":
    sys.exit(main())
