#!/usr/bin/env python3
"""A TLS server for the client tests: it serves a certificate that no system
authority signed and records every byte it receives, before decryption, so
that the test can check that nothing readable arrived.

Usage: tls_server.py CERT KEY RECORD. Prints its port on the first line of
standard output. A completed handshake is noted in RECORD.handshake.
"""
import socket
import ssl
import sys

cert, key, record = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)

while True:
    conn, _ = server.accept()
    conn.settimeout(10)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    handshake_done = False
    with open(record, "ab") as log:
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                log.write(data)
                log.flush()
                incoming.write(data)
                try:
                    if not handshake_done:
                        tls.do_handshake()
                        handshake_done = True
                        open(record + ".handshake", "w").close()
                    tls.read(65536)
                except ssl.SSLWantReadError:
                    pass
                except ssl.SSLError:
                    conn.sendall(outgoing.read())
                    break
                conn.sendall(outgoing.read())
        except OSError:
            pass
    conn.close()
