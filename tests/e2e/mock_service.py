#!/usr/bin/env python3
"""A stand-in for the service, for end-to-end tests inside the harness.

It answers https on 443 (and on 8443, for addresses with a port) and plain
http on 80 for every host name that reaches it, and:
- serves pages: registered through the control socket, or files under
  WWW/<host>/<path> and then WWW/any/<path> (a folder serves index.html);
- plays the sign-in API (refresh, ticket, client session, logout, the
  browser's session address) with real token bookkeeping: a refresh token
  is good once, rotation revokes it, a ticket is good once;
- lets a test script any route instead: a list of answers (status, headers,
  body, a delay before the head, a body trickled out in pieces), one per
  request, the last one repeating;
- records every request (scheme, host, method, target, headers, body) and
  every report that a page posts to /__report.

The control API is HTTP over a Unix socket, out of reach of pages:
  GET  /ping
  POST /reset                      forget routes, pages, accounts, requests, reports
  POST /route   {method?, host?, path, responses: [answer...]}  (no responses: remove)
  POST /page    {host?, path, body, content_type?}
  POST /account {user_id, refresh_token}   a refresh token the service accepts
  GET  /tokens                     the live refresh/access tokens and tickets
  GET  /requests?since=N           requests with seq > N
  GET  /reports?since=N&wait_ms=M  reports with seq > N, waiting up to M ms for one
An answer is {status?, headers?, body? | json?, content_type?, delay_ms?,
trickle_bytes?, trickle_ms?}.

Only the Python standard library is used.
"""

import argparse
import base64
import http.server
import json
import mimetypes
import os
import secrets
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

API_PATHS = {
    "/api/auth/refresh",
    "/api/sso/ticket",
    "/api/sso/client-session",
    "/api/auth/logout",
    "/api/sso/session",
}


class State:
    """Everything the mock remembers, behind one lock."""

    def __init__(self, www):
        self.www = os.path.realpath(www)
        self.cond = threading.Condition()
        self.reset()

    def reset(self):
        with self.cond:
            self.requests = []
            self.reports = []
            self.routes = {}
            self.pages = {}
            # token -> user id
            self.refresh_tokens = {}
            self.access_tokens = {}
            self.tickets = {}
            self.seq = 0
            self.report_seq = 0

    def record(self, entry):
        with self.cond:
            self.seq += 1
            entry["seq"] = self.seq
            self.requests.append(entry)
            self.cond.notify_all()

    def add_report(self, entry):
        with self.cond:
            self.report_seq += 1
            entry["seq"] = self.report_seq
            self.reports.append(entry)
            self.cond.notify_all()

    def next_scripted(self, method, host, path):
        """The next scripted answer for a request, or None."""
        with self.cond:
            for key in ((method, host, path), (method, None, path), (None, host, path), (None, None, path)):
                route = self.routes.get(key)
                if route is not None:
                    answers = route["responses"]
                    answer = answers[min(route["served"], len(answers) - 1)]
                    route["served"] += 1
                    return answer
        return None


def new_token(prefix):
    # URL-safe characters only, so tokens pass any reasonable form check.
    return prefix + secrets.token_urlsafe(24)


def host_name(header):
    """The host of a Host header, without its port."""
    if header.startswith("["):
        return header.split("]", 1)[0] + "]"
    return header.rsplit(":", 1)[0]


def decode_json(body):
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelmoMock/1"
    state = None  # set on the subclass
    scheme = "https"

    def log_message(self, format, *args):
        # Request lines may carry tickets in their query; nothing is logged.
        pass

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = host_name(self.headers.get("host") or "")
        split = urllib.parse.urlsplit(self.path)
        self.req = {
            "time": time.time(),
            "scheme": self.scheme,
            "host": host,
            "method": self.command,
            "target": self.path,
            "path": split.path,
            "query": split.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
        }
        self.state.record(self.req)
        try:
            self.dispatch(host, split, body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any

    def dispatch(self, host, split, body):
        path = split.path
        if self.command == "OPTIONS":
            return self.answer({"status": 204, "headers": self.cors_headers()})
        if path == "/__report":
            text = body.decode("utf-8", "replace") if self.command != "GET" else split.query
            self.state.add_report({
                "host": host,
                "scheme": self.scheme,
                "origin": self.headers.get("origin"),
                "referer": self.headers.get("referer"),
                "body": text,
                "json": decode_json(text.encode("utf-8")),
            })
            return self.answer({"status": 204, "headers": self.cors_headers()})
        scripted = self.state.next_scripted(self.command, host, path)
        if scripted is not None:
            return self.answer(scripted)
        if path in API_PATHS:
            return self.answer(self.play_api(path, split, body))
        page = self.find_page(host, path)
        if page is not None and self.command in ("GET", "HEAD"):
            content_type, data = page
            return self.answer({"status": 200, "content_type": content_type, "raw": data,
                                "headers": {"cache-control": "no-store"}})
        return self.answer({"status": 404, "body": "not found\n", "content_type": "text/plain"})

    def cors_headers(self):
        return {
            "access-control-allow-origin": self.headers.get("origin") or "*",
            "access-control-allow-methods": "GET, POST, OPTIONS",
            "access-control-allow-headers": self.headers.get("access-control-request-headers") or "content-type",
        }

    def play_api(self, path, split, body):
        state = self.state
        data = decode_json(body)
        refused = {"status": 401, "json": {"error": "refused"}}
        with state.cond:
            if path == "/api/auth/refresh" and self.command == "POST":
                old = data.get("refreshToken") if isinstance(data, dict) else None
                user = state.refresh_tokens.pop(old, None) if isinstance(old, str) else None
                if user is None:
                    return refused
                access, rotated = new_token("at_"), new_token("rt_")
                state.access_tokens[access] = user
                state.refresh_tokens[rotated] = user
                return {"status": 200, "json": {"token": access, "refreshToken": rotated}}
            if path == "/api/sso/ticket" and self.command == "POST":
                auth = self.headers.get("authorization") or ""
                user = state.access_tokens.get(auth[7:]) if auth.startswith("Bearer ") else None
                if user is None:
                    return refused
                ticket = new_token("tk_")
                state.tickets[ticket] = user
                return {"status": 200, "json": {"ticket": ticket}}
            if path == "/api/sso/client-session" and self.command == "POST":
                ticket = data.get("ticket") if isinstance(data, dict) else None
                user = state.tickets.pop(ticket, None) if isinstance(ticket, str) else None
                if user is None:
                    return refused
                access, refresh = new_token("at_"), new_token("rt_")
                state.access_tokens[access] = user
                state.refresh_tokens[refresh] = user
                return {"status": 200, "json": {"user": {"id": user}, "token": access, "refreshToken": refresh}}
            if path == "/api/auth/logout" and self.command == "POST":
                token = data.get("refreshToken") if isinstance(data, dict) else None
                user = state.refresh_tokens.get(token) if isinstance(token, str) else None
                if user is None:
                    return refused
                for table in (state.refresh_tokens, state.access_tokens, state.tickets):
                    for key in [k for k, v in table.items() if v == user]:
                        del table[key]
                return {"status": 200, "json": {}}
            if path == "/api/sso/session" and self.command == "GET":
                query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
                ticket = query.get("ticket", [""])[0]
                user = state.tickets.pop(ticket, None)
                if user is None:
                    return {"status": 401, "body": "ticket refused\n", "content_type": "text/plain"}
                nxt = query.get("next", ["/"])[0]
                # Only a path on this host is followed, as the service would.
                if not nxt.startswith("/") or nxt.startswith("//"):
                    nxt = "/"
                return {"status": 302, "headers": {
                    "location": nxt,
                    "set-cookie": "kl_session=%s; Path=/; Secure; HttpOnly" % new_token("s_"),
                }}
        return {"status": 405, "body": "method not allowed\n", "content_type": "text/plain"}

    def find_page(self, host, path):
        with self.state.cond:
            page = self.state.pages.get((host, path)) or self.state.pages.get((None, path))
        if page is not None:
            return page
        parts = [p for p in urllib.parse.unquote(path).split("/") if p]
        if any(p in (".", "..") or "\0" in p for p in parts):
            return None
        for top in (host, "any"):
            if not top or "/" in top or top.startswith("."):
                continue
            name = os.path.join(self.state.www, top, *parts)
            if os.path.isdir(name):
                name = os.path.join(name, "index.html")
            real = os.path.realpath(name)
            if real.startswith(self.state.www + os.sep) and os.path.isfile(real):
                content_type = mimetypes.guess_type(real)[0] or "application/octet-stream"
                if content_type.startswith("text/") or content_type == "application/javascript":
                    content_type += "; charset=utf-8"
                with open(real, "rb") as f:
                    return content_type, f.read()
        return None

    def answer(self, spec):
        delay = spec.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if "raw" in spec:
            data = spec["raw"]
        elif "json" in spec:
            data = json.dumps(spec["json"]).encode("utf-8")
        else:
            data = str(spec.get("body", "")).encode("utf-8")
        content_type = spec.get("content_type") or ("application/json" if "json" in spec else "text/html; charset=utf-8")
        status = int(spec.get("status", 200))
        self.send_response(status)
        headers = {k.lower(): v for k, v in (spec.get("headers") or {}).items()}
        if data or "content-type" in headers:
            headers.setdefault("content-type", content_type)
        headers["content-length"] = str(len(data))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD" or status in (204, 304):
            return
        step = int(spec.get("trickle_bytes", 0))
        pause = spec.get("trickle_ms", 0) / 1000.0
        if step <= 0 or not data:
            self.wfile.write(data)
            return
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            if i + step < len(data):
                time.sleep(pause)


class ThreadingServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class TLSServer(ThreadingServer):
    """Does each TLS handshake on the connection's own thread, so that a slow
    or failing client never holds up the others."""

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            # A client that refuses the certificate may end here.
            request.close()
            return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass

    def shutdown_request(self, request):
        try:
            request.close()
        except OSError:
            pass


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):
        pass

    def address_string(self):
        return "control"

    def reply(self, value, status=200):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(split.query)
        since = int(query.get("since", ["0"])[0])
        state = self.state
        if split.path == "/ping":
            return self.reply({"ok": True})
        if split.path == "/requests":
            with state.cond:
                return self.reply([r for r in state.requests if r["seq"] > since])
        if split.path == "/reports":
            deadline = time.monotonic() + int(query.get("wait_ms", ["0"])[0]) / 1000.0
            with state.cond:
                while True:
                    found = [r for r in state.reports if r["seq"] > since]
                    left = deadline - time.monotonic()
                    if found or left <= 0:
                        return self.reply(found)
                    state.cond.wait(left)
        if split.path == "/tokens":
            with state.cond:
                return self.reply({"refresh_tokens": state.refresh_tokens, "access_tokens": state.access_tokens,
                                   "tickets": state.tickets})
        self.reply({"error": "unknown"}, 404)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        data = decode_json(self.rfile.read(length)) if length else {}
        if not isinstance(data, dict):
            return self.reply({"error": "body must be a JSON object"}, 400)
        try:
            self.control(urllib.parse.urlsplit(self.path).path, data)
        except (KeyError, TypeError, ValueError) as error:
            self.reply({"error": "bad request: %r" % (error,)}, 400)

    def control(self, path, data):
        state = self.state
        if path == "/reset":
            state.reset()
            return self.reply({})
        with state.cond:
            if path == "/route":
                key = (data.get("method"), data.get("host"), data["path"])
                answers = data.get("responses") or ([data["response"]] if "response" in data else [])
                if answers:
                    state.routes[key] = {"responses": answers, "served": 0}
                else:
                    state.routes.pop(key, None)
                return self.reply({})
            if path == "/page":
                body = data.get("body", "")
                raw = base64.b64decode(data["body_b64"]) if "body_b64" in data else body.encode("utf-8")
                state.pages[(data.get("host"), data["path"])] = (
                    data.get("content_type") or "text/html; charset=utf-8", raw)
                return self.reply({})
            if path == "/account":
                state.refresh_tokens[data["refresh_token"]] = data["user_id"]
                return self.reply({})
        self.reply({"error": "unknown"}, 404)


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--www", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    # The panel host on another port, as some addresses name it.
    parser.add_argument("--alt-https-port", type=int, default=8443)
    args = parser.parse_args()

    state = State(args.www)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    https_handler = type("HttpsHandler", (ServiceHandler,), {"state": state, "scheme": "https"})
    http_handler = type("HttpHandler", (ServiceHandler,), {"state": state, "scheme": "http"})
    control_handler = type("BoundControlHandler", (ControlHandler,), {"state": state})

    servers = [
        TLSServer((args.address, args.https_port), https_handler, context),
        ThreadingServer((args.address, args.http_port), http_handler),
        TLSServer((args.address, args.alt_https_port), https_handler, context),
    ]
    if os.path.exists(args.control):
        os.unlink(args.control)
    control = UnixServer(args.control, control_handler)
    os.chmod(args.control, 0o600)
    servers.append(control)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ready, "w") as f:
        f.write("%d\n" % os.getpid())
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
