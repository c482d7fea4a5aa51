#!/usr/bin/env python3
"""A loopback https server for the page script's tests.

Usage: fixture_server.py ROOT CERT KEY ADDRESS...

Listens on a free port of each address and prints "ready PORT..." once all
listen. A path is served from the file of that name under ROOT ("/" is
index.html); a path with no such file gets a plain page, as the service's
launcher answers addresses it does not know. The lines of a file NAME.headers
go out as extra response headers of NAME. The query is ignored. Ends
when its standard input closes.
"""
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
addresses = sys.argv[4:]
PLAIN = b"<!doctype html><meta charset='utf-8'><title>plain</title><p>plain page</p>"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        name = path.lstrip("/") or "index.html"
        file = os.path.realpath(os.path.join(root, name))
        body = PLAIN
        extra = []
        if file.startswith(os.path.realpath(root) + os.sep) and os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
            if os.path.isfile(file + ".headers"):
                with open(file + ".headers") as f:
                    extra = [line.split(":", 1) for line in f if ":" in line]
        self.send_response(200)
        ctype = "application/javascript" if name.endswith(".js") else "text/html; charset=utf-8"
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name.strip(), value.strip())
        self.end_headers()
        self.wfile.write(body)


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
servers = []
for address in addresses:
    server = http.server.ThreadingHTTPServer((address, 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write("ready " + " ".join(str(s.server_address[1]) for s in servers) + "\n")
sys.stdout.flush()
sys.stdin.read()
