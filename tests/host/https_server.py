#!/usr/bin/env python3
"""A loopback https server for the host tests.

Serves the files of a folder on port 443 of each address given. A file
NAME may come with NAME.headers, whose lines are sent as extra response
headers. POST requests (content-security reports) are appended to
reports.log in the folder. Prints "ready" once every address listens; runs until its input closes
or it is sent SIGTERM.
"""
import http.server
import os
import ssl
import sys
import threading

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
addresses = sys.argv[4:]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        name = os.path.basename(self.path.split('?')[0]) or 'index.html'
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, 'rb') as f:
            body = f.read()
        self.send_response(200)
        ctype = 'application/javascript' if name.endswith('.js') else 'text/html; charset=utf-8'
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        if os.path.isfile(path + '.headers'):
            with open(path + '.headers') as f:
                for line in f:
                    if ':' in line:
                        k, v = line.split(':', 1)
                        self.send_header(k.strip(), v.strip())
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        data = self.rfile.read(length)
        with lock:
            with open(os.path.join(root, 'reports.log'), 'ab') as f:
                f.write(self.path.encode() + b' ' + data + b'\n')
        self.send_response(204)
        self.end_headers()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
servers = []
for address in addresses:
    server = http.server.ThreadingHTTPServer((address, 443), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write('ready\n')
sys.stdout.flush()
sys.stdin.read()
