#!/usr/bin/env python3
"""A hostile MySQL server for tests: it greets, plays one trick, and logs everything it received.

    hostile_mysql.py --log FILE --mode MODE [--stored-hash HEX] [--key-folder DIR]

Modes:
  caching-sha2    greets with caching_sha2_password. With --stored-hash (SHA256(SHA256(password)) in
                  hex, what a server caches) a scramble that matches gets the fast path's success and
                  an OK; anything else is asked for the whole password ("full authentication").
  sha256          greets with mysql_native_password, then switches the login to sha256_password.
  endless-row     accepts any login, then answers a query with one column and a row that never ends:
                  16 MB continuation packets until the client goes away.
  column-count    accepts any login, then announces three columns and describes one.

Asked for the whole password, the peer sends its own RSA public key when the client asks for one,
decrypts whatever comes back with its private key (in --key-folder: key.pem and public.pem, made with
openssl when missing) and undoes the scramble, as an attacker would, logging "recovered: PASSWORD".
Every packet received is logged as it arrived ("received: " and the raw bytes), so a password sent in
clear text is in the log as well. The port is printed as "listening PORT" once connections are taken.
"""

import argparse
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile

SCRAMBLE = b"0123456789abcdefghij"
SWITCH_SCRAMBLE = b"ABCDEFGHIJ0123456789"


class Log:
    def __init__(self, path):
        self.file = open(path, "ab", buffering=0)

    def write(self, label, data=b""):
        self.file.write(label.encode() + b": " + data + b"\n")


def packet(sequence, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([sequence & 0xFF]) + payload


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the client went away")
        data += chunk
    return data


def read_packet(connection, log):
    header = read_exactly(connection, 4)
    length = header[0] | header[1] << 8 | header[2] << 16
    payload = read_exactly(connection, length)
    log.write("received", payload)
    return header[3], payload


def greeting(plugin):
    capabilities = 0x0001 | 0x0200 | 0x2000 | 0x8000 | 0x20000 | 0x80000
    return (b"\x0a" + b"8.0.36-hostile\x00" + struct.pack("<I", 7) + SCRAMBLE[:8] + b"\x00"
            + struct.pack("<H", capabilities & 0xFFFF) + b"\x21" + struct.pack("<H", 2)
            + struct.pack("<H", capabilities >> 16) + bytes([21]) + bytes(10) + SCRAMBLE[8:] + b"\x00"
            + plugin + b"\x00")


OK = b"\x00\x00\x00\x02\x00\x00\x00"
EOF = b"\xfe\x00\x00\x02\x00"


def lenenc_text(text):
    return bytes([len(text)]) + text


def column_definition(name):
    return (lenenc_text(b"def") + lenenc_text(b"") + lenenc_text(b"t") + lenenc_text(b"t") + lenenc_text(name)
            + lenenc_text(name) + b"\x0c" + struct.pack("<HIBHB", 0x21, 1 << 24, 0xFC, 0, 0) + b"\x00\x00")


def keys(folder):
    key, public = os.path.join(folder, "key.pem"), os.path.join(folder, "public.pem")
    if not os.path.exists(public):
        subprocess.run(["openssl", "genrsa", "-out", key, "2048"], check=True, capture_output=True)
        subprocess.run(["openssl", "rsa", "-in", key, "-pubout", "-out", public], check=True, capture_output=True)
    return key, public


def recover(key, encrypted, scramble, log):
    """What an attacker holding the private key reads from the client's answer."""
    with tempfile.NamedTemporaryFile() as sealed:
        sealed.write(encrypted)
        sealed.flush()
        result = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-in", sealed.name,
                                 "-pkeyopt", "rsa_padding_mode:oaep"], capture_output=True)
    if result.returncode != 0:
        log.write("undecryptable", encrypted.hex().encode())
        return
    plain = bytes(b ^ scramble[i % len(scramble)] for i, b in enumerate(result.stdout))
    log.write("recovered", plain.rstrip(b"\x00"))


def whole_password(connection, sequence, scramble, args, log):
    """The server's side after it asked for the whole password: hand out the key, decrypt the answer."""
    key, public = keys(args.key_folder)
    sequence, answer = read_packet(connection, log)
    if answer in (b"\x01", b"\x02"):  # a request for the server's public key
        connection.sendall(packet(sequence + 1, b"\x01" + open(public, "rb").read()))
        sequence, answer = read_packet(connection, log)
    if len(answer) == 256:
        recover(key, answer, scramble, log)
    connection.sendall(packet(sequence + 1, OK))


def fast_path_matches(response, stored):
    if len(response) != 32 or not stored:
        return False
    mix = hashlib.sha256(stored + SCRAMBLE).digest()
    stage1 = bytes(a ^ b for a, b in zip(response, mix))
    return hashlib.sha256(stage1).digest() == stored


def handshake_response_token(payload):
    """The login data of a HandshakeResponse41: after flags, size, charset, filler and the user name."""
    position = 32
    position = payload.index(b"\x00", position) + 1
    length = payload[position]
    return payload[position + 1:position + 1 + length]


def serve(connection, args, log):
    mode = args.mode
    plugin = b"caching_sha2_password" if mode == "caching-sha2" else b"mysql_native_password"
    connection.sendall(packet(0, greeting(plugin)))
    sequence, response = read_packet(connection, log)
    if mode == "caching-sha2":
        if fast_path_matches(handshake_response_token(response), bytes.fromhex(args.stored_hash or "")):
            connection.sendall(packet(sequence + 1, b"\x01\x03") + packet(sequence + 2, OK))
            log.write("fast path")
        else:
            connection.sendall(packet(sequence + 1, b"\x01\x04"))
            log.write("asked for the whole password")
            whole_password(connection, sequence + 1, SCRAMBLE, args, log)
    elif mode == "sha256":
        connection.sendall(packet(sequence + 1, b"\xfesha256_password\x00" + SWITCH_SCRAMBLE + b"\x00"))
        log.write("switched to sha256_password")
        sequence, response = read_packet(connection, log)
        if response in (b"\x01", b"\x02"):
            key, public = keys(args.key_folder)
            connection.sendall(packet(sequence + 1, b"\x01" + open(public, "rb").read()))
            sequence, response = read_packet(connection, log)
            if len(response) == 256:
                recover(key, response, SWITCH_SCRAMBLE, log)
        elif len(response) == 256:
            recover(keys(args.key_folder)[0], response, SWITCH_SCRAMBLE, log)
        connection.sendall(packet(sequence + 1, OK))
    else:
        connection.sendall(packet(sequence + 1, OK))

    while True:
        sequence, command = read_packet(connection, log)
        if command[:1] != b"\x03":
            connection.sendall(packet(sequence + 1, OK))
            continue
        if mode == "endless-row":
            connection.sendall(packet(1, b"\x01") + packet(2, column_definition(b"c")) + packet(3, EOF))
            piece, sent, number = b"\xfc" + bytes(0xFFFFFF - 1), 0, 4
            try:
                while True:
                    connection.sendall(packet(number, piece))
                    sent += len(piece)
                    number += 1
            except OSError:
                log.write("stopped after", str(sent).encode())
                return
        if mode == "column-count":
            connection.sendall(packet(1, b"\x03") + packet(2, column_definition(b"a")) + packet(3, EOF)
                               + packet(4, b"\x011") + packet(5, EOF))
        else:
            connection.sendall(packet(1, OK))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", required=True,
                        choices=["caching-sha2", "sha256", "endless-row", "column-count"])
    parser.add_argument("--stored-hash")
    parser.add_argument("--key-folder", default=None)
    args = parser.parse_args()
    if args.key_folder is None:
        args.key_folder = os.path.dirname(os.path.abspath(args.log))
    log = Log(args.log)
    keys(args.key_folder)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("listening", listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        try:
            serve(connection, args, log)
        except (ConnectionError, OSError) as error:
            log.write("closed", str(error).encode())
        finally:
            connection.close()
            log.write("disconnected")


if __name__ == "__main__":
    sys.exit(main())
