"""A Redis server that answers every command the way --mode names: endless (an array that
announces more elements than fit in memory and sends them as fast as it can), drip (an array of
a thousand elements, one every --interval seconds), or plain (a server without TLS: what it does
with a TLS handshake, reading it as a command, is to answer with a protocol error and close)."""
import time

import peerbase


def main():
    options = peerbase.arguments(lambda p: (p.add_argument("--mode", required=True),
                                            p.add_argument("--interval", type=float, default=0.2)))

    def handle(connection):
        first = connection.recv(65536)
        if not first:
            return
        if options.mode == "plain":
            peerbase.log(options, "tls" if first.startswith(b"\x16") else "plain")
            connection.sendall(b"-ERR Protocol error: invalid multibulk length\r\n")
            return
        if options.mode == "endless":
            connection.sendall(b"*9223372036854775807\r\n")
            block = b"$5\r\nvalue\r\n" * 100000
            while True:
                connection.sendall(block)
        if options.mode == "drip":
            connection.sendall(b"*1000\r\n")
            for _ in range(1000):
                time.sleep(options.interval)
                connection.sendall(b"$1\r\nx\r\n")

    peerbase.serve(options, handle)


main()
