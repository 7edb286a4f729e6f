#!/usr/bin/env python3
"""Stand-in lobby/game server for the client's connection tests (python3 standard library only).

Listens on 127.0.0.1 (an ephemeral port unless --port), prints "PORT <n>" and then, for each
accepted connection, plays a script of server messages while recording every client message it
decodes. Messages are framed by the server table's size kinds: a one-byte opcode below 128,
else two bytes (the first unmasks to 128 + opcode / 256); a length byte for size kind -1, two
big-endian length bytes for -2; then the body. With a seed, opcode bytes are masked with ISAAC
the way a login sets the ciphers up: the client masks with the seed words, the server with each
word plus 50.

Script (JSON file given with --script): {"seed": [a, b, c, d] or null, "steps": [...]}, steps:
    {"send": OP, "body": HEX}                 one message; "fill": [N, BYTE] makes an N-byte body
        "repeat": N                           ... sent N times in one write
        "cut": K                              ... only its first K framed bytes, then close
        "split": [I, ...], "pause": MS        ... written in pieces cut at the byte offsets I
        "own_port_at": [I, ...]               ... with this server's port (u16 big-endian) at
                                              the body's byte offsets I
    {"raw": HEX}                              bytes as they are (nothing masked)
    {"wait": MS}                              stall
    {"expect": N, "timeout": MS}              wait until N client messages have been recorded
    {"close": true}                           close the connection
The message player's steps (encoders of server_messages.py):
    {"message": NAME, "args": [..] or {..}}   one server message made by the named encoder
        "repeat": N                           ... sent N times in one write
    {"zone": [DX, DZ, LEVEL], "subs": [[SUB, HEX], ...]}   one zone batch (message 6)
    {"expect_bytes": OP, "body": HEX, "timeout": MS}       wait for the next client message of OP
        not yet matched and record "expect OP ok" or "expect OP mismatch HEXBODY" ("timeout")
    {"pause": MS}                             the same as wait
Client messages are written to --record, one line each: "OPCODE HEXBODY" ("-" for no body), and
with --log as JSON lines {"opcode": OP, "body": HEX}. The log decodes the second mouse reporter's
messages as well: message 93 (a click) gets "click": {"delta", "x", "y", "byte"} (delta null for
0xffff, the first click), message 105 (motion) gets "motion": [{"x", "y", "ticks", "byte"}, ...]
with absolute positions (null for a position outside the window; a report may start with a
delta from where the previous one ended) or "bad": true when its samples
do not add up to its length.

With "login" in the script the connection first plays the login exchange, unmasked:
    {"login": {"kind": "main" or "session",
               "status": S, "session": V,         main: answer the opener 14 with S and the u64 V
               "password": TEXT,                  main: checked, recorded only as "password ok"/"bad"
               "token": TEXT,                     main, token mode: recorded as "token ok"/"bad"
               "reply": HEX,                      bytes sent once the block is read (code, payload)
               "continue": HEX,                   main: after the client's unmasked 26, these bytes
               "body": true,                      lobby: record what the body says of the client
               "drop": true,                      close once the block's opcode is read (in the
                                                  game part: once a game login's is)
               "account": {...},                  main: the account login (29) comes first, below
               "exchange": {...}}}                main: a grant for the account service follows the block
An account login (29) is answered as "account" says: {"page": TEXT, "waits": N, "token": V,
"second": V}: the page (a version byte 0 and the text, whole blocks XTEA-enciphered with the
account login's seeds) with its 16-bit length, N bytes 0 and a 1, then the session token V (signed)
and the second value, 16 bytes enciphered the same way. The record gets "account 29 seeds S0 S1 S2
S3 profile P game G". A negative token ends the exchange there; otherwise the main login that
follows (30) has no RSA block: its whole body is the tail under the account login's seeds, and
the record gets "login 30 token V" (or "user NAME").
With "exchange": {"texts": [grant type, token, redirect, signature, display name]} (or "raw": HEX
for the bytes as they are), the block is answered first with code 63, a length byte and the
texts NUL-terminated plus eight zero bytes, each byte plus the next output of the server's
cipher; "reply" follows and the steps go on with that same cipher.
With "on": [{"expect_bytes": OP, "body": HEX, "steps": [...]}, ...] each client message of OP, as
it comes, is recorded as "expect OP ok" or "expect OP mismatch HEXBODY" and answered with the
rule's steps, played one answer after the other beside the script's own steps (a server answers
a request whenever the client makes it: a client that already holds a fresh world list does not
ask for it again on its next lobby connection).
With "slow": {"connections": [N, ...], "ms": MS}, the answer to the N-th login opener (14) the
server reads (the first is 1; connections that never send one are not counted) is held back MS
milliseconds: a stand-in too slow for the client's wait, which tries again on a new connection.
With "faulty": SCRIPT and "faulty_while": PATH, a connection accepted while the file PATH exists
plays SCRIPT instead: a test removes the file to bring the failing stand-in back.
A "game" entry holds a second script ({"login", "steps"}) that a connection follows instead once
its login block turns out to be a game login (16): the lobby and the game server on one port,
the record saying "game connection" when the switch is made.
The block's RSA part is deciphered with --key (tools/keys/login-standin.pem by default), its
seeds key the XTEA tail, and the record gets "login OPCODE seeds S0 S1 S2 S3", "user NAME" (main)
or "tail PARAM29" (session) and "password ok|bad"; with "body", a lobby login's "body NAME=VALUE ..."
(display, window, option, install id, settings block, machine figures). Afterwards both directions are masked with
the block's seeds (the client's with the seeds, this server's with each seed plus 50) and the
steps run as usual.
"""

import argparse
import itertools
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_reference import Isaac  # noqa: E402
import server_messages  # noqa: E402

MASK = 0xFFFFFFFF
DEFAULT_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys", "login-standin.pem")


def private_key(pem_path):
    """(modulus, private exponent) of a PEM key, read through `openssl rsa -text`."""
    text = subprocess.run(["openssl", "rsa", "-in", pem_path, "-noout", "-text"],
                          stdout=subprocess.PIPE, check=True).stdout.decode()

    def field(name):
        m = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
        return int(re.sub(r"[\s:]", "", m.group(1)), 16)
    return field("modulus"), field("privateExponent")


def xtea_encrypt(key, data):
    """Enciphers the whole 8-byte blocks; a tail shorter than a block stays as it is."""
    out = bytearray(data)
    for p in range(0, len(data) - 7, 8):
        y = int.from_bytes(out[p:p + 4], "big")
        z = int.from_bytes(out[p + 4:p + 8], "big")
        total = 0
        for _ in range(32):
            y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (total + key[total & 3]))) & MASK
            total = (total + 0x9E3779B9) & MASK
            z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (total + key[(total >> 11) & 3]))) & MASK
        out[p:p + 4] = y.to_bytes(4, "big")
        out[p + 4:p + 8] = z.to_bytes(4, "big")
    return bytes(out)


def xtea_decrypt(key, data):
    """Deciphers the whole 8-byte blocks; a tail shorter than a block stays as it is."""
    out = bytearray(data)
    for p in range(0, len(data) - 7, 8):
        y = int.from_bytes(out[p:p + 4], "big")
        z = int.from_bytes(out[p + 4:p + 8], "big")
        total = (0x9E3779B9 * 32) & MASK
        for _ in range(32):
            z = (z - ((((y << 4) ^ (y >> 5)) + y) ^ (total + key[(total >> 11) & 3]))) & MASK
            total = (total - 0x9E3779B9) & MASK
            y = (y - ((((z << 4) ^ (z >> 5)) + z) ^ (total + key[total & 3]))) & MASK
        out[p:p + 4] = y.to_bytes(4, "big")
        out[p + 4:p + 8] = z.to_bytes(4, "big")
    return bytes(out)


def decode_click(body):
    """Message 93: u16 little-endian delta (0xffff: none), x and y big-endian u16, one byte."""
    if len(body) != 7:
        return {"bad": True}
    delta = body[0] | body[1] << 8
    return {"delta": None if delta == 0xFFFF else delta,
            "x": int.from_bytes(body[2:4], "big"), "y": int.from_bytes(body[4:6], "big"),
            "byte": body[6]}


def decode_motion(body, extra=1, start=(None, None)):
    """Message 105: a two-byte time summary, then samples each followed by `extra` bytes. A
    sample is an absolute position (0xffff or 0xe000 + ticks, or 0xc0 + ticks, then the position
    word y << 16 | x, 0x80000000 for outside) or a delta from the previous one (a u16 below
    0x8000: ticks << 12, dx + 32 << 6, dy + 32; or 0x80 + ticks, then dx + 128, dy + 128). The
    previous position carries over from the connection's last report: `start` is the last
    sample of the message before (None while unknown), so a message may open with a delta."""
    samples = []
    at = 2
    x, y = start

    def absolute(word):
        return (None, None) if word == 0x80000000 else (word & 0xFFFF, word >> 16)

    try:
        while at < len(body):
            first = body[at]
            if first >= 0xE0:
                ticks = int.from_bytes(body[at:at + 2], "big") & 0x1FFF
                x, y = absolute(int.from_bytes(body[at + 2:at + 6], "big"))
                at += 6
            elif first >= 0xC0:
                ticks = first - 0xC0
                x, y = absolute(int.from_bytes(body[at + 1:at + 5], "big"))
                at += 5
            elif first >= 0x80:
                ticks = first - 0x80
                x, y = x + body[at + 1] - 128, y + body[at + 2] - 128
                at += 3
            else:
                word = int.from_bytes(body[at:at + 2], "big")
                ticks = word >> 12
                x, y = x + ((word >> 6) & 0x3F) - 32, y + (word & 0x3F) - 32
                at += 2
            samples.append({"x": x, "y": y, "ticks": ticks, "byte": body[at] if extra else None})
            at += extra
    except (IndexError, TypeError):
        return {"bad": True}
    if at != len(body) or len(body) < 2:
        return {"bad": True}
    return samples


def cstring(data, at):
    end = data.index(0, at)
    return data[at:end].decode("cp1252"), end + 1


def versioned(data, at):
    """A versioned text: a 0 byte, then a cstring."""
    if data[at] != 0:
        raise ValueError("versioned text without its 0 byte at %d" % at)
    return cstring(data, at + 1)


def lobby_body(tail, at):
    """The record line for the fields of a lobby login body that say what the client is."""
    fields = []
    game, language, display = tail[at], tail[at + 1], tail[at + 2]
    width = int.from_bytes(tail[at + 3:at + 5], "big")
    height = int.from_bytes(tail[at + 5:at + 7], "big")
    option = tail[at + 7]
    install = tail[at + 8:at + 32].hex().upper()
    at += 32
    _, at = cstring(tail, at)  # parameter 10
    length = tail[at]
    settings = tail[at + 1:at + 1 + length].hex()
    at += 1 + length
    if tail[at] != 9:
        raise ValueError("machine block version %d" % tail[at])
    memory = (tail[at + 13] << 16) | int.from_bytes(tail[at + 14:at + 16], "big")
    at += 18
    _, at = versioned(tail, at)
    renderer, at = versioned(tail, at)
    _, at = versioned(tail, at)
    version, at = versioned(tail, at)
    at += 3  # month, year
    vendor, at = versioned(tail, at)
    brand, at = versioned(tail, at)
    physical, logical = tail[at], tail[at + 1]
    signature = int.from_bytes(tail[at + 14:at + 18], "big")
    fields += ["game=%d" % game, "language=%d" % language, "display=%d" % display,
               "window=%dx%d" % (width, height), "option=%d" % option, "install=%s" % install,
               "settings=%d:%s" % (length, settings), "memory=%d" % memory, "renderer=%s" % renderer,
               "version=%s" % version, "vendor=%s" % vendor, "brand=%s" % brand,
               "processors=%d/%d" % (physical, logical), "signature=%d" % signature]
    return "body " + " ".join(fields)

SERVER_SIZES = [
    -1, -2, -1, -2, -1, 8, -2, 10, -1, 6, 2, 8, 8, -2, -1, 12, 10, 0, 10, 29,
    25, -2, 6, 10, -1, 25, 6, 5, 1, 4, -2, -2, 1, 6, -2, 19, -2, -2, 0, 8,
    -1, -1, 8, 0, 23, 2, -1, 21, 10, -2, 3, -1, 0, 25, 14, 5, 3, -2, -2, 1,
    2, -1, 0, 4, -2, 6, 10, 3, 7, 1, 5, 3, -1, 2, -1, 10, 0, -2, 8, 7,
    3, 4, 8, 6, -2, -2, -1, 19, 10, -2, 6, 6, -1, 10, 11, 0, 5, -1, 3, 4,
    1, 4, -1, 0, 6, 7, -2, 3, -2, 12, 3, 8, -1, -2, 10, 8, 6, 5, 0, 4,
    -2, 11, 1, 20, -2, 10, 32, 28, 5, 9, 0, 1, 1, 0, -1, 2, -2, 1, 9, 3,
    -2, -1, -1, -1, 3, 8, -2, 2, 4, -2, -2, 5, 4, -2, 4, 3, -1, 0, 5, 4,
    -2, 6, 4, 21, 3, 5, 1, 5, 9, -2, 1, 8, 1, 1, 0, 1, 2, -1, 12, -2,
    -2, 2, -2, 1, 4, 3, -1, -2, 1, 6, 6, 0, 2, 2, -1,
]

CLIENT_SIZES = [
    8, -2, -1, -2, -1, 0, 4, 11, 3, -1, 4, -1, -2, 0, 8, -1, 8, -1, 17, 15,
    -1, 6, 6, 2, 9, -1, 3, -1, 1, 3, -1, -2, 3, 9, 3, 3, 7, 7, 7, 3,
    3, 3, 9, 8, 3, -1, 3, 16, 3, 12, -1, 16, 9, -2, 8, 1, 4, 1, 8, 4,
    9, -1, 8, 4, 9, 2, 6, 15, 7, -2, -2, -1, 3, -1, -1, 7, 1, 0, -2, 0,
    -1, -1, 4, 8, -1, -1, -1, 8, 3, 2, -1, 9, -2, 7, -1, 5, 0, -1, 3, 18,
    11, -2, 4, 1, 9, -1, -1, -2, 4, 7, -1, 9, 3, 4, -2, 18, 3, 5, 0, 4,
    1, 1, -1, 4, 8, -2,
]
assert len(SERVER_SIZES) == 195 and len(CLIENT_SIZES) == 126


# The login openers read so far, over every connection.
OPENERS = itertools.count(1)
OPENER_LOCK = threading.Lock()


class Session:
    def __init__(self, conn, script, record, key=None, log=None):
        self.key = key
        self.log = log
        self.client_messages = []
        self.matched = {}
        self.conn = conn
        self.script = script
        self.record = record
        seed = script.get("seed")
        self.mask_out = Isaac([(w + 50) & 0xFFFFFFFF for w in seed]) if seed else None
        self.mask_in = Isaac(list(seed)) if seed else None
        self.received = 0
        self.lock = threading.Condition()
        self.closed = False
        # Where the last motion report (105) left the pointer: the next one may start with a delta.
        self.motion_at = (None, None)
        # The client messages the script's "on" rules answer, waiting for the responder.
        self.requests = []
        self.responder = None
        self.send_lock = threading.Lock()

    def frame(self, opcode, body):
        """Opcode bytes (masked) and the length field of the opcode's size kind."""
        out = bytearray()
        parts = [opcode] if opcode < 128 else [128 + (opcode >> 8), opcode & 0xFF]
        for p in parts:
            k = self.mask_out.next() & 0xFF if self.mask_out else 0
            out.append((p + k) & 0xFF)
        kind = SERVER_SIZES[opcode] if opcode < len(SERVER_SIZES) else 0
        if kind == -1:
            out.append(len(body))
        elif kind == -2:
            out += len(body).to_bytes(2, "big")
        return bytes(out) + body

    def login(self, cfg):
        """Plays the login exchange; answers whether the steps should follow."""
        seeds = None
        if cfg.get("kind", "main") == "main":
            op = self.read_exact(1)[0]
            with OPENER_LOCK:
                number = next(OPENERS)
            self.write("%d -" % op)
            slow = self.script.get("slow", {})
            if number in slow.get("connections", []):
                self.write("held %d ms" % slow.get("ms", 0))
                time.sleep(slow.get("ms", 0) / 1000.0)
            status = cfg.get("status", 0)
            self.conn.sendall(bytes([status]) + cfg.get("session", 0).to_bytes(8, "big"))
            if status != 0:
                return False
        op = self.read_exact(1)[0]
        # One stand-in plays both servers: a game login block (16) switches the connection to
        # the script's "game" part, when it has one.
        if op == 16 and "game" in self.script:
            self.script = self.script["game"]
            cfg = self.script.get("login", cfg)
            self.write("game connection")
            if cfg.get("drop"):
                self.write("dropped")
                self.close()
                return False
        elif cfg.get("drop"):
            self.write("login %d dropped" % op)
            self.close()
            return False
        size = int.from_bytes(self.read_exact(2), "big")
        body = self.read_exact(size)
        if op == 29:
            seeds = self.account_login(cfg.get("account", {}), body)
            if seeds is None:
                return False
            op = self.read_exact(1)[0]
            size = int.from_bytes(self.read_exact(2), "big")
            body = self.read_exact(size)
        if op == 30:
            if seeds is None:
                self.write("login 30 without an account login")
                return False
            tail = xtea_decrypt(seeds, body)
            if tail[0] == 0:
                self.write("login 30 token %d" % int.from_bytes(tail[1:9], "big", signed=True))
            else:
                self.write("login 30 user %s" % cstring(tail, 1)[0])
            return self.answer_block(cfg, seeds)
        at = 4 if op == 28 else 8
        if op == 16:
            at += 1
        length = int.from_bytes(body[at:at + 2], "big") - 1
        cipher = int.from_bytes(body[at + 3:at + 3 + length], "big")
        n, d = self.key
        plain = pow(cipher, d, n)
        plain = plain.to_bytes((plain.bit_length() + 7) // 8, "big")
        tail_start = at + 3 + length
        if plain[0] != 10:
            self.write("login %d bad-block" % op)
            return False
        seeds = [int.from_bytes(plain[1 + 4 * i:5 + 4 * i], "big") for i in range(4)]
        self.write("login %d seeds %s" % (op, " ".join("%08x" % w for w in seeds)))
        tail = xtea_decrypt(seeds, body[tail_start:])
        if op == 28:
            self.write("tail %s" % cstring(tail, 0)[0])
        else:
            if int.from_bytes(plain[17:25], "big") != cfg.get("session", 0):
                self.write("session bad")
            at = 25 + 5  # head, then the authenticator field
            if plain[at] == 0:
                password, _ = cstring(plain, at + 1)
                self.write("password %s" % ("ok" if password == cfg.get("password") else "bad"))
            elif plain[at] == 1:
                token, _ = cstring(plain, at + 1)
                self.write("token %s" % ("ok" if token == cfg.get("token") else "bad"))
            if tail[0] == 1:
                user, at = cstring(tail, 1)
                self.write("user %s" % user)
            else:
                self.write("session token %d" % int.from_bytes(tail[1:9], "big", signed=True))
                at = 9
            if op == 19 and cfg.get("body"):
                try:
                    self.write(lobby_body(tail, at))
                except (IndexError, ValueError) as error:
                    self.write("body bad %s" % error)
        return self.answer_block(cfg, seeds)

    def answer_block(self, cfg, seeds):
        """Answers a main login block: the grant to exchange when there is one, then the reply."""
        mask_out = Isaac([(w + 50) & MASK for w in seeds])
        exchange = cfg.get("exchange")
        if exchange is not None:
            if "raw" in exchange:
                grant = bytes.fromhex(exchange["raw"])
            else:
                grant = b"".join(t.encode("cp1252") + b"\0" for t in exchange["texts"]) + bytes(8)
            masked = bytes((b + mask_out.next()) & 0xFF for b in grant)
            self.conn.sendall(bytes([63, len(masked)]) + masked)
        self.conn.sendall(bytes.fromhex(cfg.get("reply", "")))
        if "continue" in cfg:
            op = self.read_exact(1)[0]
            self.write("%d -" % op)
            self.conn.sendall(bytes.fromhex(cfg["continue"]))
        self.mask_in = Isaac(list(seeds))
        self.mask_out = mask_out
        return True

    def account_login(self, account, body):
        """Reads an account login (29) and answers it; the seeds, or None when it ends here."""
        at = 8
        for start in (8, 9):
            length = int.from_bytes(body[start:start + 2], "big") - 1
            if body[start + 2] == 0 and start + 3 + length == len(body):
                at = start
                break
        length = int.from_bytes(body[at:at + 2], "big") - 1
        n, d = self.key
        plain = pow(int.from_bytes(body[at + 3:at + 3 + length], "big"), d, n)
        plain = plain.to_bytes((plain.bit_length() + 7) // 8, "big")
        if plain[0] != 10:
            self.write("login 29 bad-block")
            return None
        seeds = [int.from_bytes(plain[1 + 4 * i:5 + 4 * i], "big") for i in range(4)]
        fields = 25 + 5  # head, then the authenticator field
        self.write("account 29 seeds %s profile %d game %d" % (
            " ".join("%08x" % w for w in seeds), plain[fields], plain[fields + 34]))
        page = b"\0" + account.get("page", "").encode("cp1252") + b"\0"
        page = xtea_encrypt(seeds, page)
        values = account.get("token", 0).to_bytes(8, "big", signed=True) + account.get("second", 0).to_bytes(8, "big")
        self.conn.sendall(len(page).to_bytes(2, "big") + page + bytes(account.get("waits", 0)) + b"\1"
                          + xtea_encrypt(seeds, values))
        return seeds if account.get("token", 0) >= 0 else None

    def rules(self):
        return {rule["expect_bytes"]: rule for rule in self.script.get("on", [])}

    def respond(self):
        """Answers the client messages of the "on" rules in the order they came."""
        try:
            while True:
                with self.lock:
                    while not self.requests and not self.closed:
                        self.lock.wait()
                    if not self.requests:
                        return
                    opcode, body = self.requests.pop(0)
                rule = self.rules()[opcode]
                expected = bytes.fromhex(rule.get("body", ""))
                self.write("expect %d ok" % opcode if body == expected else
                           "expect %d mismatch %s" % (opcode, body.hex() or "-"))
                for step in rule.get("steps", []):
                    if not self.step(step):
                        return
        except (BrokenPipeError, ConnectionResetError, EOFError, OSError):
            pass

    def play(self):
        try:
            if "login" in self.script:
                if not self.login(self.script["login"]):
                    return
                if self.script.get("on"):
                    self.responder = threading.Thread(target=self.respond, daemon=True)
                    self.responder.start()
                threading.Thread(target=self.reader, daemon=True).start()
            for step in self.script.get("steps", []):
                if not self.step(step):
                    break
        except (BrokenPipeError, ConnectionResetError, EOFError, OSError):
            pass

    def step(self, step):
        # The "on" rules' answers go out beside the script's own steps: framing (which takes the
        # next mask bytes) and writing are one piece per message, or the masks would go out of order.
        if any(key in step for key in ("send", "message", "zone", "raw")):
            with self.send_lock:
                return self.send_step(step)
        return self.other_step(step)

    def send_step(self, step):
        if "send" in step:
            body = bytes.fromhex(step.get("body", ""))
            if "fill" in step:
                body = bytes([step["fill"][1]]) * step["fill"][0]
            if "own_port_at" in step:
                # The port this server answers on, which a script written before it started
                # cannot know: a world hop naming this server needs it.
                port = self.conn.getsockname()[1].to_bytes(2, "big")
                body = bytearray(body)
                for at in step["own_port_at"]:
                    body[at:at + 2] = port
                body = bytes(body)
            data = b"".join(self.frame(step["send"], body) for _ in range(step.get("repeat", 1)))
            if "cut" in step:
                self.conn.sendall(data[:step["cut"]])
                time.sleep(0.05)
                self.close()
                return False
            cuts = [0] + list(step.get("split", [])) + [len(data)]
            for i in range(len(cuts) - 1):
                self.conn.sendall(data[cuts[i]:cuts[i + 1]])
                if i + 2 < len(cuts):
                    time.sleep(step.get("pause", 100) / 1000.0)
        elif "message" in step:
            opcode, body = server_messages.encode(step["message"], step.get("args", []))
            self.conn.sendall(b"".join(self.frame(opcode, body) for _ in range(step.get("repeat", 1))))
        elif "zone" in step:
            subs = [(op, bytes.fromhex(h)) for op, h in step.get("subs", [])]
            opcode, body = server_messages.zone_batch(*step["zone"], subs)
            self.conn.sendall(self.frame(opcode, body))
        elif "raw" in step:
            self.conn.sendall(bytes.fromhex(step["raw"]))
        return True

    def other_step(self, step):
        if "expect_bytes" in step:
            self.expect_bytes(step["expect_bytes"], bytes.fromhex(step.get("body", "")), step.get("timeout", 10000))
        elif "pause" in step:
            time.sleep(step["pause"] / 1000.0)
        elif "wait" in step:
            time.sleep(step["wait"] / 1000.0)
        elif "expect" in step:
            deadline = time.monotonic() + step.get("timeout", 10000) / 1000.0
            with self.lock:
                while self.received < step["expect"] and not self.closed:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.lock.wait(left)
        elif step.get("close"):
            self.close()
            return False
        return True

    def expect_bytes(self, opcode, body, timeout_ms):
        """Waits for the next unmatched client message of the opcode and records the comparison."""
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.lock:
            while True:
                seen = [b for op, b in self.client_messages if op == opcode]
                index = self.matched.get(opcode, 0)
                if index < len(seen):
                    self.matched[opcode] = index + 1
                    got = seen[index]
                    break
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    got = None
                    break
                self.lock.wait(left)
        if got is None:
            self.write("expect %d timeout" % opcode)
        elif got == body:
            self.write("expect %d ok" % opcode)
        else:
            self.write("expect %d mismatch %s" % (opcode, got.hex() or "-"))

    def close(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def reader(self):
        """Decodes client messages until the client closes."""
        try:
            while True:
                b = self.read_exact(1)[0]
                k = self.mask_in.next() & 0xFF if self.mask_in else 0
                opcode = (b - k) & 0xFF
                if opcode >= len(CLIENT_SIZES):
                    self.write("? %02x" % b)
                    return
                kind = CLIENT_SIZES[opcode]
                if kind == -1:
                    n = self.read_exact(1)[0]
                elif kind == -2:
                    n = int.from_bytes(self.read_exact(2), "big")
                else:
                    n = kind
                body = self.read_exact(n) if n else b""
                with self.lock:
                    self.client_messages.append((opcode, body))
                    if self.responder is not None and opcode in self.rules():
                        self.requests.append((opcode, body))
                        self.lock.notify_all()
                    if self.log:
                        entry = {"opcode": opcode, "body": body.hex()}
                        if opcode == 93:
                            entry["click"] = decode_click(body)
                        elif opcode == 105:
                            entry["motion"] = decode_motion(body, start=self.motion_at)
                            if isinstance(entry["motion"], list) and entry["motion"]:
                                self.motion_at = (entry["motion"][-1]["x"], entry["motion"][-1]["y"])
                        with open(self.log, "a") as out:
                            out.write(json.dumps(entry) + "\n")
                self.write("%d %s" % (opcode, body.hex() or "-"))
        except (EOFError, OSError):
            pass
        finally:
            with self.lock:
                self.closed = True
                self.lock.notify_all()

    def write(self, line):
        with self.lock:
            if self.record:
                with open(self.record, "a") as out:
                    out.write(line + "\n")
            self.received += 1
            self.lock.notify_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", default=None)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default=None, help="JSON-lines log of the client messages")
    parser.add_argument("--key", default=DEFAULT_KEY, help="PEM key that deciphers login blocks")
    parser.add_argument("--lifetime", type=float, default=60.0, help="seconds before the server ends by itself")
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)

    key = private_key(args.key) if "login" in script or "login" in script.get("faulty", {}) else None

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    listener.settimeout(0.5)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        chosen = script
        if "faulty" in script and os.path.exists(script.get("faulty_while", "")):
            chosen = script["faulty"]
        session = Session(conn, chosen, args.record, key, args.log)
        if "login" not in script:
            threading.Thread(target=session.reader, daemon=True).start()
        threading.Thread(target=session.play, daemon=True).start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
