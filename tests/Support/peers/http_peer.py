"""An HTTP server that logs each request's head (so a test can see what reached it) and answers
in the way --mode names: json (200 with an empty JSON array), endless (200 with a chunked body
that never ends), endless-error (the same with 500), or redirect (307 to another host)."""
import peerbase

CHUNK = b" " * (1 << 20)


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        if data.startswith(b"\x16"):
            return "(a TLS handshake)", b""
        piece = connection.recv(65536)
        if not piece:
            break
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def endless(connection, status):
    connection.sendall(f"HTTP/1.1 {status}\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n".encode())
    chunk = f"{len(CHUNK):x}\r\n".encode() + CHUNK + b"\r\n"
    while True:
        connection.sendall(chunk)


def main():
    options = peerbase.arguments(lambda p: p.add_argument("--mode", required=True))

    def handle(connection):
        head, _ = read_head(connection)
        peerbase.log(options, head)
        if not head.split(" ")[0].isalpha():
            # What a plain server says to bytes that are no request, a TLS handshake included.
            connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if options.mode == "json":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               b"Content-Length: 2\r\nConnection: close\r\n\r\n[]")
        elif options.mode == "endless":
            endless(connection, "200 OK")
        elif options.mode == "endless-error":
            endless(connection, "500 Internal Server Error")
        elif options.mode == "redirect":
            connection.sendall(b"HTTP/1.1 307 Temporary Redirect\r\nLocation: https://elsewhere.example/\r\n"
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n")

    peerbase.serve(options, handle)


main()
