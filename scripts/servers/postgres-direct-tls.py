#!/usr/bin/env python3
# Takes TLS from the first byte in front of a PostgreSQL server that only knows the SSL request:
# it insists on ALPN "postgresql", as servers with direct TLS do, and forwards the plain bytes.
#   postgres-direct-tls.py LISTEN_PORT PG_PORT CERT KEY PORT_FILE
import asyncio
import ssl
import sys

pg_port, cert, key, port_file = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(cert, key)
context.set_alpn_protocols(["postgresql"])


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()


async def handle(client_reader, client_writer):
    if client_writer.get_extra_info("ssl_object").selected_alpn_protocol() != "postgresql":
        client_writer.close()
        return
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", pg_port)
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", int(sys.argv[1]), ssl=context)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
