"""What every misbehaving test peer shares: arguments, a listener on 127.0.0.1, a log, threads."""
import argparse
import ctypes
import os
import socket
import ssl
import threading


def end_with_parent():
    """A test that dies still takes its peer along (Linux: PR_SET_PDEATHSIG to SIGKILL)."""
    try:
        ctypes.CDLL(None).prctl(1, 9)
    except (OSError, AttributeError):
        pass


def arguments(extra=None):
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert", help="serve TLS with this certificate (and --tls-key)")
    parser.add_argument("--tls-key")
    if extra:
        extra(parser)
    return parser.parse_args()


def log(options, text):
    with open(options.log, "a", encoding="utf-8") as file:
        file.write(text + "\n")


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("client went away")
        data += chunk
    return data


def serve(options, handle):
    """Listens on a free port, announces it, and runs handle(connection) on a thread per client."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = options.port_file + ".new"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(str(listener.getsockname()[1]))
    os.rename(temporary, options.port_file)

    context = None
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)

    def run(connection):
        try:
            if context:
                connection = context.wrap_socket(connection, server_side=True)
            handle(connection)
        except (ConnectionError, OSError, ssl.SSLError):
            pass
        finally:
            connection.close()

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=run, args=(connection,), daemon=True).start()
