#!/usr/bin/env python3
"""Loopback stand-in for the servers' REST APIs, for tests.

Serves HTTP (or HTTPS with a certificate made at start-up) on 127.0.0.1 and
answers each request from a per-test script of routes; records every request
it receives so a test can compare what went over the wire. It can also act as
a forward proxy: absolute-form targets are answered from the same routes, and
CONNECT opens a tunnel to a loopback port only.

Control is a line protocol on standard input and output, one JSON object per
line. The first line written is {"port": N, "cert": PATH-or-null}. With
--names N1,N2 the certificate also names those hosts. Commands:
  {"cmd": "route", "method": "GET", "path": "/info", "responses": [ANSWER, ...]}
      ANSWER: {"status": 200, "headers": [["Name", "value"], ...], "body": "...",
               "delay_ms": 0, "close": false}
      "hold": true keeps the answer back until {"cmd": "release"} (at most 60 s).
      "fill_bytes": N sends the body followed by filler up to N bytes in all,
      made as it is sent (never held whole); "chunked": true sends it with
      chunked transfer coding instead of a Content-Length.
      Answers are used in order; the last one repeats. A route whose path
      carries a query ("/x?a=1") matches that exact target before the path.
  {"cmd": "requests"}  ->  {"requests": [{"method", "target", "path", "headers",
                                          "body", "proxied", "client_port"}, ...]}
      client_port is the client's end of the connection the request came on.
  {"cmd": "clear"}     ->  forgets routes and recorded requests
  {"cmd": "release"}   ->  lets every held answer go, and the later ones at once
  {"cmd": "hold_unrouted"}  ->  a request no route answers is held as a held
      answer is, then answered 404 (a server that answers nothing for now)
  {"cmd": "hold_again"}  ->  after a release, held answers are held again
  {"cmd": "tunnel", "host": NAME, "port": P}
      CONNECT to NAME (any port) is accepted and tunnelled to 127.0.0.1:P, so
      a client can reach a named host through this stand-in as its proxy.
  {"cmd": "idp", "method": M, "path": P, "kind": K, ...}
      An identity-provider route whose answer is made per request (idp_answer
      below): "saml_login", "saml_token", "authorize", "code_token",
      "fragment", "user".
  {"cmd": "transfer_setup", "path": P, "direction": "send"|"receive", "spec": {...}}
      A node's upload or download set-up at POST P, answered from the request
      it received: one transfer spec per "transfer_requests" entry, the
      "spec" fields with that entry's "paths" and its "destination_root"
      (send) or "source_root" (receive), and the direction. A body that is
      not such a request answers 400.
  {"cmd": "listing", "path": P, "items": [ITEM, ...]}
      A paged folder listing at GET P, as a node lists a folder's children:
      the slice of "items" that the query's "page" (from 1) and "per_page"
      (default 25) name, as a JSON array with the whole count in
      X-Total-Count; a page past the end is an empty array.
  {"cmd": "filelocks", "node": PREFIX, "lock": {...}}
      The node at PREFIX (e.g. "/node1") keeps a lock per file, as a node
      serving file locks does: POST PREFIX/files/ID/filelock takes it and
      answers the "lock" fields with "file_id" ID (409 with a user_message
      while it is held), GET answers it (404 while free), DELETE and REVERT
      give it back (204; 404 while free). Listings under PREFIX mark each
      item's "filelocked" from it, and routes of the same paths are not used.
      "hold_takes": true keeps the answer to each POST back until "release",
      the lock taken already.
  {"cmd": "held_locks", "node": PREFIX}  ->  {"held": [ID, ...]}, sorted
  {"cmd": "dead_host", "host": NAME}
      Requests for NAME through the proxy get no answer: the connection is
      closed, as by a host where nothing listens.
  {"cmd": "quit"}
Every command is answered with one line ({"ok": true} unless it returns data).
"""
import argparse
import base64
import hashlib
import html
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOCK = threading.Lock()
ROUTES = {}      # (method, path or target) -> {"answers": [...], "next": int}
REQUESTS = []
TUNNELS = {}     # host name (lower case) -> loopback port
RELEASED = threading.Event()  # set: held answers go
HOLD_LIMIT_S = 60
HOLD_UNROUTED = threading.Event()  # set: unrouted requests are held too
IDP = {}         # (method, path) -> identity-provider route (see idp_answer)
CHALLENGES = {}  # authorization code -> (code_challenge, method) its authorize request carried
DEAD_HOSTS = set()
SETUPS = {}      # path -> transfer set-up route (see setup_answer)
LISTINGS = {}    # path -> the items of a paged listing (see listing_answer)
LOCK_NODES = {}  # node prefix -> {"lock": fields, "held": set of file ids} (see filelock_answer)
DEFAULT_PER_PAGE = 25


def find_route(method, target, path):
    with LOCK:
        route = ROUTES.get((method, target)) or ROUTES.get((method, path))
        if route is None:
            return None
        answers = route["answers"]
        i = min(route["next"], len(answers) - 1)
        route["next"] += 1
        return answers[i]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "apistub/1"

    def log_message(self, fmt, *args):  # keep the test output clean
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _record(self, body):
        target = self.path
        proxied = target.startswith("http://") or target.startswith("https://")
        path = urlsplit(target).path if proxied else target.split("?", 1)[0]
        key_target = target
        if proxied:
            parts = urlsplit(target)
            key_target = parts.path + ("?" + parts.query if parts.query else "")
        entry = {
            "method": self.command,
            "target": target,
            "path": path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "proxied": proxied,
            "client_port": self.client_address[1],
        }
        with LOCK:
            REQUESTS.append(entry)
        return key_target, path

    def _answer(self):
        body = self._read_body()
        key_target, path = self._record(body)
        if self.path.startswith("http://") and (urlsplit(self.path).hostname or "").lower() in DEAD_HOSTS:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        with LOCK:
            idp = IDP.get((self.command, path))
            setup = SETUPS.get(path) if self.command == "POST" else None
            listing = LISTINGS.get(path) if self.command == "GET" else None
        locked = filelock_answer(self.command, path)
        if locked is not None:
            answer = locked
        elif idp:
            answer = idp_answer(idp, self, body)
        elif setup:
            answer = setup_answer(setup, body)
        elif listing is not None:
            answer = listing_answer(with_lock_marks(listing, path), key_target)
        else:
            answer = find_route(self.command, key_target, path)
        if answer is None:
            answer = {"status": 404, "body": '{"error":"no route"}',
                      "headers": [["Content-Type", "application/json"]],
                      "hold": HOLD_UNROUTED.is_set()}
        if answer.get("hold"):
            RELEASED.wait(HOLD_LIMIT_S)
        delay = answer.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if answer.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if answer.get("fill_bytes"):
            self._send_filled(answer)
            return
        payload = answer.get("body", "").encode("utf-8")
        self.send_response(answer.get("status", 200))
        sent_length = False
        for name, value in answer.get("headers", []):
            if name.lower() == "content-length":
                sent_length = True
            self.send_header(name, value)
        if not sent_length:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def _send_filled(self, answer):
        """The body, then filler bytes up to fill_bytes in all, written in
        pieces; a client that stops reading ends the answer early."""
        head = answer.get("body", "").encode("utf-8")
        total = max(int(answer["fill_bytes"]), len(head))
        chunked = bool(answer.get("chunked"))
        self.send_response(answer.get("status", 200))
        for name, value in answer.get("headers", []):
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        piece = b"p" * 65536
        try:
            left = total
            first = True
            while left > 0:
                data = head if first and head else piece[:left]
                first = False
                data = data[:left]
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
                else:
                    self.wfile.write(data)
                left -= len(data)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        with LOCK:
            REQUESTS.append({"method": "CONNECT", "target": self.path, "path": self.path,
                             "headers": [[k, v] for k, v in self.headers.items()],
                             "body": "", "proxied": True,
                             "client_port": self.client_address[1]})
        with LOCK:
            named = TUNNELS.get(host.lower())
        if named is not None:
            host, port = "127.0.0.1", named
        elif host not in ("127.0.0.1", "localhost", "[::1]"):
            self.send_error(403, "tunnels go to loopback only")
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_REVERT = _answer


def _form(body):
    return {k: v[0] for k, v in parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items()}


def _json_answer(status, obj):
    return {"status": status, "body": json.dumps(obj), "headers": [["Content-Type", "application/json"]]}


def _redirect(location):
    return {"status": 302, "body": "", "headers": [["Location", location]]}


def _basic(handler):
    value = handler.headers.get("Authorization", "")
    return value[len("Basic "):] if value.startswith("Basic ") else None


def idp_answer(route, handler, body):
    """The answer of an identity-provider route, made for this request.

    saml_login: a page that posts SAMLResponse and RelayState to "callback"
        as soon as it loads.
    saml_token: checks grant_type (SAML 2.0 bearer) and "assertion".
    authorize: 302 to "redirect" with "code", the request's state echoed and
        "scope=user:all" (style "files") or "/?code=..&session_state=S"
        (style "office365"); keeps the request's code_challenge for the code.
    code_token: checks grant_type, code, client_id, redirect_uri, the Basic
        credential when "basic" is given, and the PKCE verifier against the
        challenge the authorize request carried (S256 or plain).
    fragment: 302 to "redirect" followed by "#" and "fragment".
    user: checks "Authorization: Bearer <token>" and answers "body".
    rotating_refresh: the refresh-token grant of a provider that rotates
        refresh tokens: the form's (or the query's) refresh_token must be
        the current one ("first" at the start); the answer carries access
        token "a<n>" and refresh token "r<n>" for the n-th grant, which
        becomes the current one; any other answers 400 invalid_grant. With
        "hold" the grants are answered only after {"cmd": "release"}.
    A failed check answers 400 (401 for user) with an OAuth error.
    """
    kind = route["kind"]
    query = {k: v[0] for k, v in parse_qs(urlsplit(handler.path).query, keep_blank_values=True).items()}
    if kind == "saml_login":
        page = ("<html><head><title>%s</title></head><body onload=\"document.forms[0].submit()\">"
                "<form method=\"post\" action=\"%s\">"
                "<input type=\"hidden\" name=\"SAMLResponse\" value=\"%s\">"
                "<input type=\"hidden\" name=\"RelayState\" value=\"%s\">"
                "<noscript><input type=\"submit\" value=\"Continue\"></noscript></form></body></html>") % (
            html.escape(route.get("title", "Sign in")), html.escape(route["callback"]),
            html.escape(route["saml"]), html.escape(route.get("relay", "")))
        return {"status": 200, "body": page, "headers": [["Content-Type", "text/html; charset=utf-8"]]}
    if kind == "saml_token":
        form = _form(body)
        if form.get("grant_type") != "urn:ietf:params:oauth:grant-type:saml2-bearer" or \
                form.get("assertion") != route["assertion"]:
            return _json_answer(400, {"error": "invalid_grant"})
        return {"status": 200, "body": route["answer"], "headers": [["Content-Type", "application/json"]]}
    if kind == "authorize":
        state = query.get("state", "")
        with LOCK:
            CHALLENGES[route["code"]] = (query.get("code_challenge"), query.get("code_challenge_method", "plain"))
        if route.get("style") == "office365":
            location = "%s/?code=%s&session_state=S&state=%s" % (route["redirect"], route["code"], state)
        else:
            location = "%s?code=%s&scope=user:all&state=%s" % (route["redirect"], route["code"], state)
        return _redirect(location)
    if kind == "code_token":
        form = _form(body)
        with LOCK:
            challenge, method = CHALLENGES.get(form.get("code", ""), (None, None))
        verifier = form.get("code_verifier", "")
        if method == "S256":
            derived = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        else:
            derived = verifier
        checks = [form.get("grant_type") == "authorization_code", form.get("code") == route["code"],
                  form.get("client_id") == route["client_id"], form.get("redirect_uri") == route["redirect_uri"],
                  challenge is not None and derived == challenge]
        if route.get("basic") is not None:
            checks.append(_basic(handler) == route["basic"])
        if not all(checks):
            return _json_answer(400, {"error": "invalid_grant"})
        return {"status": 200, "body": route["answer"], "headers": [["Content-Type", "application/json"]]}
    if kind == "fragment":
        return _redirect(route["redirect"] + "#" + route["fragment"])
    if kind == "rotating_refresh":
        sent = _form(body).get("refresh_token", query.get("refresh_token", ""))
        with LOCK:
            if sent != route.setdefault("current", route["first"]):
                return _json_answer(400, {"error": "invalid_grant"})
            route["grants"] = route.get("grants", 0) + 1
            route["current"] = "r%d" % route["grants"]
            answer = {"access_token": "a%d" % route["grants"], "expires_in": 3600,
                      "refresh_token": route["current"]}
        granted = _json_answer(200, answer)
        # Rotated on receipt, answered only when released: a grant on its
        # way back while another client asks with the old token.
        granted["hold"] = bool(route.get("hold"))
        return granted
    if kind == "user":
        if handler.headers.get("Authorization", "") != "Bearer " + route["token"]:
            return _json_answer(401, {"error": "invalid_token"})
        return {"status": 200, "body": route["body"], "headers": [["Content-Type", "application/json"]]}
    return _json_answer(500, {"error": "unknown idp route kind"})


def setup_answer(route, body):
    """A node's transfer set-up, made from the request: each entry of
    "transfer_requests" gives one spec of the route's fields, with the
    entry's own paths and root, so the answer holds exactly what was asked."""
    try:
        asked = json.loads(body.decode("utf-8"))
        entries = [e["transfer_request"] for e in asked["transfer_requests"]]
        paths = [[{"source": p["source"], "destination": p.get("destination", "")} for p in e["paths"]]
                 for e in entries]
    except (ValueError, KeyError, TypeError):
        return _json_answer(400, {"error": {"code": 400, "user_message": "not a transfer request"}})
    root = "destination_root" if route["direction"] == "send" else "source_root"
    specs = []
    for entry, entry_paths in zip(entries, paths):
        spec = json.loads(json.dumps(route["spec"]))
        spec.update({"direction": route["direction"], "paths": entry_paths, root: entry.get(root, "")})
        specs.append({"transfer_spec": spec})
    return _json_answer(200, {"transfer_specs": specs})


def _lock_node(path):
    """The lock node whose prefix path lies under, and the rest of path."""
    for prefix, node in LOCK_NODES.items():
        if path.startswith(prefix + "/"):
            return node, path[len(prefix):]
    return None, None


def filelock_answer(method, path):
    """A file lock request of a lock node (see the "filelocks" command), or
    None for any other request."""
    with LOCK:
        node, rest = _lock_node(path)
        parts = rest.split("/") if node else []
        if len(parts) != 4 or parts[1] != "files" or parts[3] != "filelock" or not parts[2]:
            return None
        file_id = parts[2]
        held = file_id in node["held"]
        lock = dict(node["lock"], file_id=file_id)
        if method == "POST":
            if held:
                return _json_answer(409, {"error": {"code": 409, "user_message": "The file is already locked."}})
            node["held"].add(file_id)
            return dict(_json_answer(200, lock), hold=bool(node.get("hold_takes")))
        if method == "GET":
            return _json_answer(200, lock) if held else _json_answer(404, {"error": {"code": 404}})
        if method in ("DELETE", "REVERT"):
            if not held:
                return _json_answer(404, {"error": {"code": 404, "user_message": "The file is not locked."}})
            node["held"].discard(file_id)
            return {"status": 204, "body": ""}
        return None


def with_lock_marks(items, path):
    """The items of a listing under a lock node, each "filelocked" as the
    node holds its lock."""
    with LOCK:
        node, _ = _lock_node(path)
        if not node:
            return items
        return [dict(item, filelocked=item.get("id") in node["held"]) if isinstance(item, dict) else item
                for item in items]


def listing_answer(items, target):
    """One page of a listing: the query's page (from 1) and per_page pick the
    slice; a query that names no such numbers answers 400."""
    query = parse_qs(urlsplit(target).query)
    try:
        page = int(query.get("page", ["1"])[0])
        per_page = int(query.get("per_page", [str(DEFAULT_PER_PAGE)])[0])
    except ValueError:
        page = per_page = 0
    if page < 1 or per_page < 1:
        return _json_answer(400, {"error": {"code": 400, "user_message": "bad page"}})
    start = (page - 1) * per_page
    answer = _json_answer(200, items[start:start + per_page])
    answer["headers"].append(["X-Total-Count", str(len(items))])
    return answer


def make_certificate(names):
    folder = tempfile.mkdtemp(prefix="apistub-")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    alt = ",".join(["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + n for n in names])
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=" + alt,
                    "-keyout", key, "-out", cert], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder, cert, key


def reply(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--names", default="")
    args = parser.parse_args()

    cert = None
    cert_folder = None
    context = None
    if args.tls:
        names = [n.strip() for n in args.names.split(",") if n.strip()]
        cert_folder, cert, key = make_certificate(names)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

    def serve(port):
        made = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        made.daemon_threads = True
        if context:
            made.socket = context.wrap_socket(made.socket, server_side=True)
        threading.Thread(target=made.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        return made

    server = serve(args.port)
    port = server.server_address[1]
    reply({"port": port, "cert": cert})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
        except ValueError as e:
            reply({"ok": False, "error": str(e)})
            continue
        kind = cmd.get("cmd")
        if kind == "route":
            answers = cmd.get("responses") or [{"status": 200}]
            with LOCK:
                ROUTES[(cmd["method"].upper(), cmd["path"])] = {"answers": answers, "next": 0}
            reply({"ok": True})
        elif kind == "idp":
            with LOCK:
                IDP[(cmd["method"].upper(), cmd["path"])] = cmd
            reply({"ok": True})
        elif kind == "transfer_setup":
            with LOCK:
                SETUPS[cmd["path"]] = cmd
            reply({"ok": True})
        elif kind == "listing":
            with LOCK:
                LISTINGS[cmd["path"]] = list(cmd.get("items") or [])
            reply({"ok": True})
        elif kind == "filelocks":
            with LOCK:
                LOCK_NODES[cmd["node"]] = {"lock": dict(cmd.get("lock") or {}), "held": set(),
                                           "hold_takes": bool(cmd.get("hold_takes"))}
            reply({"ok": True})
        elif kind == "held_locks":
            with LOCK:
                node = LOCK_NODES.get(cmd["node"])
                reply({"held": sorted(node["held"]) if node else []})
        elif kind == "dead_host":
            with LOCK:
                DEAD_HOSTS.add(str(cmd["host"]).lower())
            reply({"ok": True})
        elif kind == "tunnel":
            with LOCK:
                TUNNELS[str(cmd["host"]).lower()] = int(cmd["port"])
            reply({"ok": True})
        elif kind == "requests":
            with LOCK:
                reply({"requests": list(REQUESTS)})
        elif kind == "clear":
            with LOCK:
                ROUTES.clear()
                REQUESTS.clear()
                IDP.clear()
                SETUPS.clear()
                LISTINGS.clear()
                LOCK_NODES.clear()
                CHALLENGES.clear()
            HOLD_UNROUTED.clear()
            RELEASED.set()  # nothing stays held past its test
            RELEASED.clear()
            reply({"ok": True})
        elif kind == "hold_again":
            RELEASED.clear()
            reply({"ok": True})
        elif kind == "hold_unrouted":
            HOLD_UNROUTED.set()
            reply({"ok": True})
        elif kind == "release":
            RELEASED.set()
            reply({"ok": True})
        elif kind == "down":
            # The server stopped: its port refuses connections until "up".
            if server:
                server.shutdown()
                server.server_close()
                server = None
            reply({"ok": True})
        elif kind == "up":
            if not server:
                server = serve(port)
            reply({"ok": True})
        elif kind == "quit":
            reply({"ok": True})
            break
        else:
            reply({"ok": False, "error": "unknown command"})
    if server:
        server.shutdown()
    if cert_folder:
        # The key and certificate live only as long as this stand-in.
        shutil.rmtree(cert_folder, ignore_errors=True)


if __name__ == "__main__":
    main()
