#!/usr/bin/env python3
"""Local stand-in for an archive (Quill) server, used by the tests and by scripts/run.sh.

It serves containers from a fixture folder laid out as <root>/<archive>/<group>: the exact
container bytes a real server would send for that (archive, group). The master index is
<root>/255/255 and the index of archive a is <root>/255/<a>. Every request is logged.

Wire protocol, as the client speaks it:
  handshake (client)  15, n+10, build u32 BE, sub-build u32 BE, n text bytes, 0, locale byte
  answer (server)     one status byte (0 accepted), then 31 key words (u32 BE) when accepted
  frames (client)     10 bytes each; byte 0 = class << 4 | urgent for a request, archive byte,
                      group u32 BE; first byte 6 or 3 are the fixed frames sent after the key;
                      first byte 7 is the 6-byte probe 07 00 00 00 00 00 (logged as "probe")
  replies (server)    segments of at most 102,400 bytes, each starting with a 5-byte header:
                      archive byte, group u32 BE with the top bit set for a normal request

Usage:
  archive_server.py --root DIR [--port 0] [--port-file F] [--log F] [--fault NAME]
                    [--handshake-code N] [--interleave] [--lifetime S] [--rate BYTES_PER_S]
                    [--batches F]

Every request is logged with "in_flight", the requests of its connection read and not yet
answered (itself included); every finished reply with its bytes on the wire and "in_flight"
after it. --rate throttles the replies of each connection to that many bytes per second.
--batches F appends one line to F for every batch of requests answered together: each batch
waited 20 ms for further frames first, a delay of the stand-in that a benchmark adds to its
reference.

Faults (--fault): close_mid_reply, unknown_key, bad_type, negative_length, stall,
stall_mid_reply (half of the first segment, then silence and no reading for --stall seconds),
stop_reading (the connection's receive buffer shrunk to its least, then neither a frame read
nor a byte answered for --stall seconds, so the client's further frames pile up unread), none.
A fault applies to the first group request that is not the master index or an index
(archive 255), unless --fault-all is given; then it applies to every request.
"""
import argparse
import json
import os
import select
import socket
import struct
import sys
import threading
import time

WINDOW = 102400
KEY_WORDS = 31


PROBE_KIND = 7


def read_frame(sock):
    """One client frame: the 6-byte probe, or a 10-byte request or fixed frame."""
    head = read_exact(sock, 1)
    return head + read_exact(sock, 5 if head[0] == PROBE_KIND else 9)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
    return data


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.fault_used = False
        self.log_path = args.log

    def log(self, entry):
        entry["time"] = time.time()
        if self.log_path:
            with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def count_batch(self, size):
        if self.args.batches:
            with self.lock, open(self.args.batches, "a", encoding="utf-8") as f:
                f.write("%d\n" % size)

    def container(self, archive, group):
        path = os.path.join(self.args.root, str(archive), str(group))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def take_fault(self, archive):
        if self.args.fault == "none":
            return "none"
        if archive == 255 and not self.args.fault_all:
            return "none"
        with self.lock:
            if self.fault_used and not self.args.fault_all:
                return "none"
            self.fault_used = True
        return self.args.fault

    def serve(self, conn):
        conn.settimeout(self.args.idle)
        try:
            head = read_exact(conn, 2)
            if head[0] != 15:
                self.log({"event": "bad_handshake", "first": head[0]})
                return
            rest = read_exact(conn, head[1])
            build, sub = struct.unpack(">II", rest[:8])
            text = rest[8:-2]
            self.log({"event": "handshake", "build": build, "sub_build": sub,
                      "text": text.decode("latin-1"), "locale": rest[-1]})
            code = self.args.handshake_code
            conn.sendall(bytes([code]))
            if code != 0:
                return
            conn.sendall(b"".join(struct.pack(">I", 0x1000 + i) for i in range(KEY_WORDS)))
            if self.args.rate > 0:
                # A small send buffer keeps the throttled replies close to when the client reads
                # them, so the log's times say when the bytes arrived.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
            link = Link(conn)
            while True:
                if not link.backlog:
                    conn.settimeout(self.args.idle)
                    self.take_frame(link, read_frame(conn))
                # Collect every frame that is already here (or arrives within 20 ms) so that
                # several replies can be interleaved; then answer them.
                self.drain(link, 0.02)
                batch, link.backlog = link.backlog, []
                if batch:
                    self.count_batch(len(batch))
                    self.answer(link, batch)
        except (ConnectionError, socket.timeout, OSError) as e:
            self.log({"event": "closed", "reason": str(e)})
        finally:
            conn.close()

    def take_frame(self, link, frame):
        kind = frame[0]
        if kind == PROBE_KIND:
            self.log({"event": "probe", "bytes": frame.hex()})
            return
        if kind in (3, 6) and frame[1] == 0 and frame[2] == 0:
            self.log({"event": "fixed_frame", "bytes": frame.hex()})
            return
        urgent = kind & 1
        archive = frame[1]
        group = struct.unpack(">I", frame[2:6])[0]
        link.received += 1
        # Requests read and not yet answered on this connection, this one included.
        self.log({"event": "request", "archive": archive, "group": group,
                  "urgent": urgent, "class": kind >> 4,
                  "in_flight": link.received - link.answered})
        link.backlog.append((archive, group, urgent))

    def drain(self, link, wait):
        """Reads every whole frame that arrives within `wait` seconds of the last one."""
        while True:
            ready, _, _ = select.select([link.conn], [], [], wait)
            if not ready:
                return
            self.take_frame(link, read_frame(link.conn))

    def send_segment(self, link, segment):
        """Sends one segment, no faster than --rate bytes per second when that is set."""
        rate = self.args.rate
        if rate > 0:
            now = time.monotonic()
            link.next_send = max(link.next_send, now)
            if link.next_send > now:
                time.sleep(link.next_send - now)
            link.next_send += len(segment) / rate
        link.conn.sendall(segment)

    def finish(self, link, archive, group, sent_bytes):
        """Counts a reply as answered once its last byte is sent, before any frame that the
        client may send on receiving it is read: new frames are read between segments, so the
        in-flight count sees them as they arrive."""
        link.answered += 1
        self.log({"event": "reply", "archive": archive, "group": group, "bytes": sent_bytes,
                  "in_flight": link.received - link.answered})

    def segments(self, archive, group, urgent, body):
        """Cuts one reply into segments, each with its own 5-byte header."""
        mark = 0 if urgent else 0x80000000
        header = bytes([archive]) + struct.pack(">I", (group | mark) & 0xFFFFFFFF)
        out = []
        pos = 0
        while pos < len(body) or not out:
            take = body[pos:pos + WINDOW - 5]
            out.append(header + take)
            pos += len(take)
            if not take:
                break
        return out

    def answer(self, link, requests):
        conn = link.conn
        replies = []
        for archive, group, urgent in requests:
            fault = self.take_fault(archive)
            body = self.container(archive, group)
            if fault == "unknown_key":
                body = body or b"\x00\x00\x00\x00\x00"
                replies.append(((archive, group), self.segments((archive + 1) & 0xFF, group + 1, urgent, body)))
                continue
            if fault == "bad_type":
                replies.append(((archive, group), self.segments(archive, group, urgent, b"\x04\x00\x00\x00\x01\x00")))
                continue
            if fault == "negative_length":
                replies.append(((archive, group), self.segments(archive, group, urgent, b"\x00\xff\xff\xff\xfe")))
                continue
            if fault == "stop_reading":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                self.log({"event": "stopped_reading", "archive": archive, "group": group})
                time.sleep(self.args.stall)
                raise ConnectionError("fault: stopped reading")
            if fault == "stall":
                self.log({"event": "stall", "archive": archive, "group": group})
                time.sleep(self.args.stall)
                link.answered += 1
                continue
            if body is None:
                self.log({"event": "missing", "archive": archive, "group": group})
                link.answered += 1
                continue
            segs = self.segments(archive, group, urgent, body)
            if fault == "stall_mid_reply":
                half = segs[0][: max(6, len(segs[0]) // 2)]
                conn.sendall(half)
                self.log({"event": "stalled_mid_reply", "archive": archive, "group": group})
                time.sleep(self.args.stall)
                raise ConnectionError("fault: stalled mid reply")
            if fault == "close_mid_reply":
                half = segs[0][: max(6, len(segs[0]) // 2)]
                conn.sendall(half)
                self.log({"event": "closed_mid_reply", "archive": archive, "group": group})
                raise ConnectionError("fault: close mid reply")
            replies.append(((archive, group), segs))
        sizes = [sum(len(seg) for seg in segs) for _, segs in replies]
        if self.args.interleave:
            # One segment of each reply in turn, as a server with several replies ready does.
            while any(segs for _, segs in replies):
                for i, (key, segs) in enumerate(replies):
                    if segs:
                        self.send_segment(link, segs.pop(0))
                        if not segs:
                            self.finish(link, key[0], key[1], sizes[i])
                        self.drain(link, 0)
        else:
            for i, (key, segs) in enumerate(replies):
                for n, seg in enumerate(segs):
                    self.send_segment(link, seg)
                    if n == len(segs) - 1:
                        self.finish(link, key[0], key[1], sizes[i])
                    self.drain(link, 0)


class Link:
    """One client connection: its socket, the frames read and not yet answered, and counts."""

    def __init__(self, conn):
        self.conn = conn
        self.backlog = []
        self.received = 0
        self.answered = 0
        self.next_send = 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True, help="folder served as <root>/<archive>/<group>")
    ap.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (default 0: any free one)")
    ap.add_argument("--port-file", help="file that receives the port number once listening")
    ap.add_argument("--log", help="JSON-lines log of handshakes, requests and replies")
    ap.add_argument("--fault", default="none",
                    choices=["none", "close_mid_reply", "unknown_key", "bad_type",
                             "negative_length", "stall", "stall_mid_reply", "stop_reading"],
                    help="fault played on the first group request (default none)")
    ap.add_argument("--fault-all", action="store_true", help="play the fault on every request")
    ap.add_argument("--handshake-code", type=int, default=0,
                    help="status byte answered to the handshake (default 0: accepted)")
    ap.add_argument("--interleave", action="store_true",
                    help="read several requests before answering, and interleave their replies")
    ap.add_argument("--stall", type=float, default=30.0, help="seconds the stall fault waits (default 30)")
    ap.add_argument("--idle", type=float, default=60.0,
                    help="seconds a connection may stay silent before it is closed (default 60)")
    ap.add_argument("--lifetime", type=float, default=600.0,
                    help="seconds after which the server stops by itself (default 600)")
    ap.add_argument("--rate", type=float, default=0.0,
                    help="bytes per second per connection for replies (default 0: unthrottled)")
    ap.add_argument("--batches", help="file that gets one line per batch of requests answered together")
    args = ap.parse_args()

    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    listener.settimeout(0.5)
    port = listener.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("PORT %d" % port, flush=True)
    archives = sorted(name for name in os.listdir(args.root) if name.isdigit()) if os.path.isdir(args.root) else []
    print("archive_server: serving %s (archives %s) on 127.0.0.1:%d, fault %s, for %g s" %
          (args.root, " ".join(archives) or "none", port, args.fault, args.lifetime), file=sys.stderr, flush=True)
    deadline = time.time() + args.lifetime
    while time.time() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=server.serve, args=(conn,), daemon=True).start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
