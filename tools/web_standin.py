#!/usr/bin/env python3
"""Local stand-in for the game's web service, used by the tests and by scripts/run.sh.

It serves the client configuration page and a few generic endpoints that exercise the client's
HTTP runner. Every request is recorded with its arrival time. Nothing here knows the client's
code: it is written from the page format and plain HTTP, so a round trip tests something.

Usage:
  web_standin.py [--port 0] [--port-file F] [--log F] [--mode normal] [--param ID=VALUE ...]

On start it prints "PORT <n>" on standard output (and writes the number to --port-file).
The process stops by itself after --lifetime seconds (default 600) so a crashed test cannot
leave it running.

Configuration page modes (set with --mode or at run time with GET /_control/mode/<name>):
  normal    the page, Windows-1252, LF line ends
  crlf      the same page with CR LF line ends
  404, 500  that status instead of the page
  hang      wait longer than the client's time-out (30 s) before answering
  newer     the page announces server_version=922
  malformed lines without "=", stray prefixes, very long lines and comments
  nul       NUL bytes scattered through the page
  huge      a 10 MB page (the valid part first, then a long comment block)

Generic endpoints (for the HTTP runner):
  /echo                 JSON {method, path, headers, body_hex} of the request
  /status/<code>        answers <code> with the body "status <code>"
  /nocontent            204 with no body and no content type
  /redirect?code=302&to=<url>   a redirect without following content
  /bytes?n=<count>      n bytes of a repeating pattern, content type application/octet-stream
  /sleep?s=<seconds>    waits, then answers 200 "slept"
  /stall?s=<seconds>    sends headers and 10 bytes of a 100-byte body, then stalls
  /img/image_<id>.png   an interface web image, by id:
                          1-99     a <id> x <id> RGBA PNG (red = x * 8, green = y * 8, blue
                                   = id, opaque), content type image/png
                          100      the same 4 x 4 picture as text/plain
                          101      a corrupt PNG (the signature, then garbage) as image/png
                          102      a PNG whose header claims 40000 x 40000 pixels, image/png
                          103      waits 20 s, then a 2 x 2 PNG
                          others   404
  /kilnclienterror.ws?clientToken=..&timeStamp=..&c=..&cs=..&kiln=..&u=..&cid=..&devbuild=..
                        a client error report: the form body "data=" holds the packet in
                        Base64 with "*" and "-" for the last two digits. The log entry gains
                        "report": the query values and the packet as read here (message,
                        stack count, entry offset, frame offsets, extra data hex, mode), or
                        "report_error" when the packet does not parse. Answers 200 "ok".
                        With --error-mode silent (or GET /_control/error/silent) the
                        request is read and logged but never answered.
Account service (any prefix before the paths, so the base URL of parameter 53 may hold one):
  POST .../rampart/oauth/check_token   check_token   {"exp": now + 3600}
  POST .../rampart/oauth/token         token         {"access_token", "refresh_token", "expires_in": 3600}
        a form with "sig" is a login server's grant being exchanged: the grant is logged as
        "exchange": {grant_type, token, redirTo, sig}; a signature other than --exchange-sig
        (default "standin-sig") is refused with 400 {"error": "invalid_grant"}, a good one gets
        {"access_token": "standin-access-x", "refresh_token": "standin-refresh-x", "expires_in": 1800}
  POST .../rampart/oauth/revoke        revoke        {}
  GET  .../public/v1/games/<id>/play   play          the play-session text (--play-session)
  GET  .../pts/v1/initiate/            initiate      {"loginCode", "pollingCode"}
  GET  .../pts/v1/poll/<code>          poll          202 for the first <pending> polls (default 1),
                                                     then {"otlToken"}
  POST .../v1/social/auth              social        {"authCode"}
  GET  .../m=accountappeal/login.ws?data1=req          appeal_key     8 bytes of key material
  GET  .../m=accountappeal/login.ws?data2=..&dest=..   appeal_sealed  opens the sealed blob with the
        web-link key's private half (tools/keys/link-standin.txt), checks that it carries the
        key material given out, logs "appeal": {"account", "key_ok", "dest"} and answers with
        the XTEA-sealed address --appeal-url (a body set for it replaces that: RELOAD ...)
  Each endpoint's answer can be switched at run time with
    GET /_control/account/<endpoint>?status=<code>&delay=<seconds>&body=<text>&pending=<n>&location=<url>
  status replaces the code (200, 202, 302, 400-404, 422, 500, 502 ...; the body is then
  "status <code>" unless body is given, and 302 carries Location: <location>), delay makes
  the answer slow, and GET /_control/account/<endpoint>?reset=1 restores the default.
  With --tls-cert and --tls-key the stand-in speaks HTTPS only (a test authority's certificate).
  /_log                 the request log as JSON lines
  /_control/mode/<m>    switches the configuration page mode

Archive endpoint (with --archive-root DIR, the folder layout of archive_server.py):
  /ms?m=0&a=<archive>&k=<build>&g=<group>&c=<crc>&v=<version>
                        the container <root>/<a>/<g> as application/octet-stream; 404 when missing
  Faults (--ms-fault, or at run time GET /_control/ms/<fault>):
    none          as above
    content_type  the same bytes as text/html
    redirect      302 to /ms on the same query, no body
    error         500
    short         announces the whole length, sends half of the bytes and closes
"""
import argparse
import json
import os
import re
import struct
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = {"normal", "crlf", "404", "500", "hang", "newer", "malformed", "nul", "huge"}
MS_FAULTS = {"none", "content_type", "redirect", "error", "short"}
ERROR_MODES = {"normal", "silent"}


def decode_error_packet(packet):
    """Reads a client error report packet (big-endian):
    message (Windows-1252) NUL; u16 frame count; when the count is not 0: u8 address size (8),
    u64 entry offset, count x u64 frame offsets, u8 0; u16 extra length; extra bytes; u16 mode.
    Raises ValueError when the bytes do not follow that layout exactly."""
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(packet):
            raise ValueError("packet ends at %d, %d more bytes wanted" % (pos, n))
        chunk = packet[pos:pos + n]
        pos += n
        return chunk

    def number(n):
        return int.from_bytes(take(n), "big")

    end = packet.find(b"\0")
    if end < 0:
        raise ValueError("message without its NUL")
    message = take(end).decode("cp1252", errors="replace")
    take(1)
    count = number(2)
    report = {"message": message, "count": count, "entry": None, "frames": []}
    if count:
        if number(1) != 8:
            raise ValueError("address size is not 8")
        report["entry"] = number(8)
        report["frames"] = [number(8) for _ in range(count)]
        if number(1) != 0:
            raise ValueError("stack part does not end with 0")
    report["extra_hex"] = take(number(2)).hex()
    report["mode"] = number(2)
    if pos != len(packet):
        raise ValueError("%d bytes after the mode" % (len(packet) - pos))
    return report


APPEAL_KEY_MATERIAL = bytes.fromhex("0123456789abcdef")
LINK_KEY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys", "link-standin.txt")
XTEA_DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def xtea(key, data, decrypt):
    """XTEA with 32 cycles over the whole 8-byte blocks, big-endian words; a tail stays as it is."""
    out = bytearray(data)
    for p in range(0, len(data) - 7, 8):
        y = int.from_bytes(out[p:p + 4], "big")
        z = int.from_bytes(out[p + 4:p + 8], "big")
        if decrypt:
            total = (XTEA_DELTA * 32) & MASK
            for _ in range(32):
                z = (z - ((((y << 4) ^ (y >> 5)) + y) ^ (total + key[(total >> 11) & 3]))) & MASK
                total = (total - XTEA_DELTA) & MASK
                y = (y - ((((z << 4) ^ (z >> 5)) + z) ^ (total + key[total & 3]))) & MASK
        else:
            total = 0
            for _ in range(32):
                y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (total + key[total & 3]))) & MASK
                total = (total + XTEA_DELTA) & MASK
                z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (total + key[(total >> 11) & 3]))) & MASK
        out[p:p + 4] = y.to_bytes(4, "big")
        out[p + 4:p + 8] = z.to_bytes(4, "big")
    return bytes(out)


def link_private_key():
    values = {}
    with open(LINK_KEY_FILE) as f:
        for line in f:
            name, _, number = line.partition(" ")
            values[name] = int(number)
    return values["modulus"], values["private"]


def open_sealed_blob(blob):
    """(account text, the four XTEA key words) of a sealed appeal blob; raises ValueError."""
    import base64
    data = base64.b64decode(blob, validate=True)
    modulus, private = link_private_key()
    if data[0] != 2:
        raise ValueError("blob version %d" % data[0])
    at = 1
    blocks = []
    for _ in range(2):
        n = data[at]
        block = data[at + 1:at + 1 + n]
        at += 1 + n
        length = int.from_bytes(block[0:2], "big") - 1
        if block[2] != 0 or len(block) != 3 + length:
            raise ValueError("RSA block framing")
        plain = pow(int.from_bytes(block[3:], "big"), private, modulus)
        blocks.append(plain.to_bytes((plain.bit_length() + 7) // 8, "big"))
    first = blocks[0]
    if first[0] != 10:
        raise ValueError("first block does not start with 10")
    key = [int.from_bytes(first[17 + 4 * i:21 + 4 * i], "big") for i in range(4)]
    size = int.from_bytes(data[at:at + 2], "big")
    payload = xtea(key, data[at + 2:at + 2 + size], True)
    if len(payload) != size or size % 8:
        raise ValueError("payload length")
    account = payload[:payload.index(0)].decode("cp1252")
    return account, key


ACCOUNT_ENDPOINTS = {"check_token", "token", "revoke", "play", "initiate", "poll", "social",
                     "appeal_key", "appeal_sealed"}


def account_endpoint(path, query):
    """The account-service endpoint a path names, or None."""
    if path.endswith("rampart/oauth/check_token"):
        return "check_token"
    if path.endswith("rampart/oauth/token"):
        return "token"
    if path.endswith("rampart/oauth/revoke"):
        return "revoke"
    if re.search(r"/public/v1/games/[^/]+/play$", path):
        return "play"
    if path.endswith("/pts/v1/initiate/"):
        return "initiate"
    if "/pts/v1/poll/" in path:
        return "poll"
    if path.endswith("v1/social/auth"):
        return "social"
    if path.endswith("m=accountappeal/login.ws"):
        return "appeal_sealed" if "data2" in query else "appeal_key"
    return None


class State:
    def __init__(self, mode, params, log_path, archive_root=None, ms_fault="none", error_mode="normal"):
        self.account = {}          # endpoint -> {"status", "delay", "body", "location"} overrides
        self.polls = 0             # poll answers given since the last initiate
        self.pending = 1           # polls answered 202 before the token
        self.play_session = "standin-play-session"
        self.exchange_sig = "standin-sig"
        self.appeal_url = "https://www.velmora.com/l=0/m=accountappeal/passwordchoice.ws?t=standin"
        self.error_mode = error_mode
        self.archive_root = archive_root
        self.ms_fault = ms_fault
        self.lock = threading.Lock()
        self.mode = mode
        self.params = params
        self.log_path = log_path
        self.entries = []
        self.port = 0
        self.scheme = "http"

    def record(self, entry):
        with self.lock:
            self.entries.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")


def config_page(state):
    """Builds the configuration page as Windows-1252 bytes for the current mode."""
    host = "127.0.0.1:%d" % state.port
    params = {
        "5": "0",              # game entry 0
        "6": "0",              # language entry 0
        "25": "4",             # local environment
        "27": "1",             # required world number
        "35": "http://%s" % host,  # server address
        "53": "%s://%s/account/" % (state.scheme, host),
    }
    params.update(state.params)
    version = "922" if state.mode == "newer" else "921"
    lines = [
        "# Kiln local web service stand-in",
        "// comment lines are ignored",
        "server_version=%s" % version,
        "server_branch=local",
        "stream=Local",
        "msg=welcome=Welcome to Velmora caf\u00e9 \u20ac\\nSecond line",
    ]
    lines += ["param=%s=%s" % (k, v) for k, v in sorted(params.items(), key=lambda kv: int(kv[0]))]
    if state.mode == "malformed":
        lines += ["no equals sign here", "msg", "msg=", "param=", "param=noequals",
                  "=emptykey", "trailing=", " #notacomment=1", "x" * 70000 + "=long",
                  "\x81undefined=byte"]
    eol = "\r\n" if state.mode == "crlf" else "\n"
    text = eol.join(lines) + eol
    body = text.encode("cp1252", errors="ignore") if state.mode != "malformed" else \
        text.replace("\x81", "").encode("cp1252") .replace(b"undefined", b"\x81undefined")
    if state.mode == "nul":
        body = body.replace(b"\n", b"\x00\n").replace(b"=", b"=\x00", 2)
    if state.mode == "huge":
        filler = b"# filler line to make the page large\n"
        body = body + filler * ((10 * 1024 * 1024) // len(filler))
    return body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KilnWebStandin/1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def _record(self, body=b""):
        self.server.state.record({
            "time": time.time(),
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body_hex": body.hex(),
        })

    def _send(self, code, body=b"", ctype="text/plain; charset=windows-1252", extra=None):
        self.send_response(code)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                # A client that gave up on a slow answer has gone; nothing to tell it.
                self.close_connection = True

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        state = self.server.state
        if path == "/_log":
            with state.lock:
                data = "".join(json.dumps(e) + "\n" for e in state.entries).encode()
            return self._send(200, data, "application/x-ndjson")
        if path.startswith("/_control/mode/"):
            mode = path[len("/_control/mode/"):]
            if mode not in MODES:
                return self._send(400, b"unknown mode")
            with state.lock:
                state.mode = mode
            return self._send(200, b"ok")
        if path == "/kilnclienterror.ws":
            return self._client_error(query, body)
        if path.startswith("/_control/error/"):
            mode = path.rsplit("/", 1)[1]
            if mode not in ERROR_MODES:
                return self._send(400, b"unknown error mode")
            state.error_mode = mode
            return self._send(200, b"ok")
        if path.startswith("/_control/ms/"):
            fault = path[len("/_control/ms/"):]
            if fault not in MS_FAULTS:
                return self._send(400, b"unknown fault")
            with state.lock:
                state.ms_fault = fault
            return self._send(200, b"ok")
        if path.startswith("/_control/account/"):
            return self._account_control(path[len("/_control/account/"):], query)
        self._record(body)
        endpoint = account_endpoint(path, query)
        if endpoint:
            if endpoint == "token":
                form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
                if "sig" in form:
                    return self._exchange(form)
            return self._account(endpoint, path)
        if path.endswith("/ms") and state.archive_root:
            return self._archive(state, url.query, query)
        if path.endswith("/client_config.ws"):
            mode = state.mode
            if mode == "404":
                return self._send(404, b"not found")
            if mode == "500":
                return self._send(500, b"server error")
            if mode == "hang":
                time.sleep(30)
            return self._send(200, config_page(state))
        if path == "/echo":
            data = json.dumps({"method": self.command, "path": self.path,
                               "headers": {k: v for k, v in self.headers.items()},
                               "body_hex": body.hex()}).encode()
            return self._send(200, data, "application/json")
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            return self._send(code, b"status %d" % code)
        if path == "/nocontent":
            self.send_response(204)
            self.end_headers()
            return
        if path == "/redirect":
            code = int(query.get("code", ["302"])[0])
            target = query.get("to", ["/echo"])[0]
            return self._send(code, b"", None, {"Location": target})
        if path == "/bytes":
            n = int(query.get("n", ["0"])[0])
            pattern = bytes(range(256))
            data = (pattern * (n // 256 + 1))[:n]
            return self._send(200, data, "application/octet-stream")
        if path == "/sleep":
            time.sleep(float(query.get("s", ["1"])[0]))
            return self._send(200, b"slept")
        if path.startswith("/img/image_") and path.endswith(".png"):
            return self._web_image(path[len("/img/image_"):-len(".png")])
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(float(query.get("s", ["30"])[0]))
            return
        return self._send(404, b"no such page")


def png_bytes(width, height, pixel, claimed=None):
    """A PNG written with zlib: 8-bit RGBA, filter 0 on every row. pixel(x, y) -> (r, g, b, a).
    `claimed` replaces the header's size (a header that lies)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    cw, ch = claimed or (width, height)
    header = struct.pack(">IIBBBBB", cw, ch, 8, 6, 0, 0, 0)
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def web_image_pixel(image_id):
    return lambda x, y: ((x * 8) & 0xFF, (y * 8) & 0xFF, image_id & 0xFF, 255)


def _web_image_reply(self, text):
    try:
        image_id = int(text)
    except ValueError:
        return self._send(404, b"no such image")
    if 1 <= image_id <= 99:
        return self._send(200, png_bytes(image_id, image_id, web_image_pixel(image_id)), "image/png")
    if image_id == 100:
        return self._send(200, png_bytes(4, 4, web_image_pixel(4)), "text/plain")
    if image_id == 101:
        return self._send(200, b"\x89PNG\r\n\x1a\n" + bytes(range(64)), "image/png")
    if image_id == 102:
        return self._send(200, png_bytes(1, 1, web_image_pixel(1), (40000, 40000)), "image/png")
    if image_id == 103:
        time.sleep(20)
        return self._send(200, png_bytes(2, 2, web_image_pixel(2)), "image/png")
    return self._send(404, b"no such image")


def _archive_reply(self, state, raw_query, query):
    """The archive endpoint: one container from the fixture folder."""
    try:
        archive = int(query["a"][0])
        group = int(query["g"][0])
    except (KeyError, ValueError):
        return self._send(400, b"bad query")
    with state.lock:
        fault = state.ms_fault
    if fault == "error":
        return self._send(500, b"server error")
    if fault == "redirect":
        return self._send(302, b"", None, {"Location": "/ms?" + raw_query})
    try:
        with open(os.path.join(state.archive_root, str(archive), str(group)), "rb") as f:
            data = f.read()
    except OSError:
        return self._send(404, b"no such group")
    if fault == "content_type":
        return self._send(200, data, "text/html")
    if fault == "short":
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        self.close_connection = True
        return None
    return self._send(200, data, "application/octet-stream")


Handler._archive = _archive_reply
Handler._web_image = _web_image_reply


def _client_error_reply(self, query, body):
    """Logs the report with the packet read by this stand-in's own reading of the layout."""
    import base64
    # The client form-encodes Windows-1252 bytes; blank values ("u=" without a player) stay.
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True,
                                  encoding="cp1252")
    entry = {
        "time": time.time(),
        "method": self.command,
        "path": self.path,
        "query": {k: v[0] for k, v in query.items()},
        "body": body.decode("latin-1"),
    }
    try:
        text = body.decode("ascii")
        if not text.startswith("data="):
            raise ValueError("body does not start with data=")
        packet = base64.b64decode(text[5:], altchars=b"*-", validate=True)
        entry["report"] = decode_error_packet(packet)
    except (ValueError, UnicodeDecodeError) as e:
        entry["report_error"] = str(e)
    self.server.state.record(entry)
    if self.server.state.error_mode == "silent":
        # Holds the connection open without an answer until the client gives up.
        time.sleep(120)
        self.close_connection = True
        return None
    return self._send(200, b"ok")


Handler._client_error = _client_error_reply


def _account_control(self, name, query):
    state = self.server.state
    if name not in ACCOUNT_ENDPOINTS:
        return self._send(400, b"unknown endpoint")
    with state.lock:
        if "reset" in query:
            state.account.pop(name, None)
        else:
            entry = state.account.setdefault(name, {})
            for key in ("status", "delay"):
                if key in query:
                    entry[key] = float(query[key][0]) if key == "delay" else int(query[key][0])
            for key in ("body", "location"):
                if key in query:
                    entry[key] = query[key][0]
        if "pending" in query:
            state.pending = int(query["pending"][0])
    return self._send(200, b"ok")


def _account_reply(self, name, path):
    """One answer of the account service: the default, or the switched status, body and delay."""
    state = self.server.state
    with state.lock:
        override = dict(state.account.get(name, {}))
        if name == "initiate":
            state.polls = 0
        if name == "poll":
            state.polls += 1
            polls, pending = state.polls, state.pending
    if override.get("delay"):
        time.sleep(override["delay"])
    if "status" in override:
        code = override["status"]
        body = override.get("body", "status %d" % code).encode("latin-1")
        extra = {"Location": override.get("location", "https://127.0.0.1/elsewhere")} if code == 302 else None
        ctype = "application/json" if body[:1] in (b"{", b"[") else "text/plain"
        return self._send(code, body, ctype, extra)
    if "body" in override:
        body = override["body"].encode("latin-1")
        return self._send(200, body, "application/json" if body[:1] == b"{" else "text/plain")
    now = int(time.time())
    answers = {
        "check_token": {"exp": now + 3600, "active": True},
        "token": {"access_token": "standin-access-2", "refresh_token": "standin-refresh-2", "expires_in": 3600},
        "revoke": {},
        "initiate": {"loginCode": "LC-standin", "pollingCode": "PC-standin"},
        "social": {"authCode": "auth-standin"},
    }
    if name == "poll":
        if polls <= pending:
            return self._send(202, b'{"status": "pending"}', "application/json")
        return self._send(200, json.dumps({"otlToken": "otl-standin"}).encode(), "application/json")
    if name == "play":
        return self._send(200, state.play_session.encode("cp1252"), "text/plain")
    if name == "appeal_key":
        return self._send(200, APPEAL_KEY_MATERIAL, "application/octet-stream")
    if name == "appeal_sealed":
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        try:
            account, key = open_sealed_blob(query["data2"][0])
        except (KeyError, ValueError, IndexError) as e:
            state.record({"time": time.time(), "appeal_error": str(e)})
            return self._send(400, b"bad blob")
        key_ok = key[2:] == [int.from_bytes(APPEAL_KEY_MATERIAL[0:4], "big"),
                             int.from_bytes(APPEAL_KEY_MATERIAL[4:8], "big")]
        state.record({"time": time.time(), "appeal": {"account": account, "key_ok": key_ok,
                                                        "dest": query.get("dest", [""])[0]}})
        text = state.appeal_url.encode("cp1252") + b"\0"
        text += b"\0" * (-len(text) % 8)
        return self._send(200, xtea(key, text, False), "application/octet-stream")
    return self._send(200, json.dumps(answers[name]).encode(), "application/json")


def _exchange_reply(self, form):
    """A login server's grant exchanged for tokens; switched answers apply as for "token"."""
    state = self.server.state
    grant = {k: form.get(k, [""])[0] for k in ("grant_type", "token", "redirTo", "sig")}
    state.record({"time": time.time(), "exchange": grant})
    with state.lock:
        switched = "token" in state.account
    if switched:
        return self._account("token", "")
    if grant["sig"] != state.exchange_sig:
        return self._send(400, b'{"error": "invalid_grant"}', "application/json")
    answer = {"access_token": "standin-access-x", "refresh_token": "standin-refresh-x", "expires_in": 1800}
    return self._send(200, json.dumps(answer).encode(), "application/json")


Handler._exchange = _exchange_reply
Handler._account_control = _account_control
Handler._account = _account_reply


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (default 0: any free one)")
    ap.add_argument("--port-file", help="file that receives the port number once listening")
    ap.add_argument("--log", help="JSON-lines log of every request with its arrival time")
    ap.add_argument("--mode", default="normal", choices=sorted(MODES),
                    help="configuration page mode (default normal; see above)")
    ap.add_argument("--param", action="append", default=[],
                    help="ID=VALUE added to the configuration page (repeatable)")
    ap.add_argument("--lifetime", type=float, default=600.0,
                    help="seconds after which the stand-in stops by itself (default 600)")
    ap.add_argument("--archive-root", help="folder served by /ms as <root>/<archive>/<group>")
    ap.add_argument("--ms-fault", default="none", choices=sorted(MS_FAULTS),
                    help="fault of the /ms archive endpoint (default none; see above)")
    ap.add_argument("--error-mode", default="normal", choices=sorted(ERROR_MODES),
                    help="how /kilnclienterror.ws answers (default normal; silent never answers)")
    ap.add_argument("--play-session", default="standin-play-session",
                    help="text the play endpoint answers (default standin-play-session)")
    ap.add_argument("--appeal-url", default="https://www.velmora.com/l=0/m=accountappeal/passwordchoice.ws?t=standin",
                    help="address the account-appeal exchange answers with")
    ap.add_argument("--exchange-sig", default="standin-sig",
                    help="the signature a login server's grant must carry to be exchanged")
    ap.add_argument("--tls-cert", help="PEM certificate: speak HTTPS only, with this certificate")
    ap.add_argument("--tls-key", help="PEM private key of --tls-cert")
    args = ap.parse_args()
    params = {}
    for p in args.param:
        k, _, v = p.partition("=")
        params[k] = v
    state = State(args.mode, params, args.log, args.archive_root, args.ms_fault, args.error_mode)
    state.play_session = args.play_session
    state.appeal_url = args.appeal_url
    state.exchange_sig = args.exchange_sig
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = state
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        state.scheme = "https"
    state.port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(state.port))
        os.replace(tmp, args.port_file)
    print("PORT %d" % state.port, flush=True)
    print("web_standin: configuration page http://127.0.0.1:%d/l=0/client_config.ws (mode %s, %d extra "
          "parameters)%s, for %g s" % (state.port, args.mode, len(params),
                                      ", archives from " + args.archive_root if args.archive_root else "",
                                      args.lifetime), file=sys.stderr, flush=True)
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
