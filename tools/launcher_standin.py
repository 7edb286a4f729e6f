#!/usr/bin/env python3
"""Stand-in for the desktop launcher, used by the tests of the client's launcher link.

It does what the launcher does on its side of the link: creates the two FIFOs in /tmp,
starts the client with "launcher <hex id>", answers the client's hello, sends messages and
logs every message the client sends as one JSON line:

    {"event": "message", "type": 13, "subtype": 1, "body": "40400000"}

"body" is the hex of the bytes after the four-byte header. Other lines record what the
stand-in did: {"event": "error_reported", "with_stack": 1} after message 24,
{"event": "sent", ...}, {"event": "pipe_closed", ...}, {"event": "moved", ...}
and, last, {"event": "exit", "code": N} with the client's exit code (null when it had to be
killed).

With --move-window X Y (under an X server) the stand-in moves the client's window, found by
the client's process id with xdotool, as a user dragging it would.

Every wait is bounded; the whole run ends after --timeout seconds at most.
"""

import argparse
import json
import os
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Message types of the launcher link.
HELLO = 0
HELLO_ANSWER = 1
CLOSE_CLIENT = 11
SET_FOLDERS = 14
STORAGE_QUERY = 20
MENU_TEXTS = 28
SHOW_WINDOW = 31
CLOSE_REQUEST = 32
# Loading progress in percent, a big-endian float.
LOAD_PROGRESS = 13
# The client reported a failure to the web service; one byte: 1 with a call stack, else 0.
ERROR_REPORTED = 24


class Log:
    """JSON-lines log shared by the threads of the stand-in."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._out = open(path, "w", buffering=1) if path else sys.stdout

    def write(self, **record):
        with self._lock:
            self._out.write(json.dumps(record, sort_keys=True) + "\n")
            self._out.flush()


def frame(msg_type, subtype, body=b""):
    """One framed message: 16-bit little-endian length, big-endian type and subtype, body."""
    payload = struct.pack(">HH", msg_type, subtype) + body
    if len(payload) > 0xFFFF:
        raise ValueError("message body too long")
    return struct.pack("<H", len(payload)) + payload


def cstr(text):
    return text.encode("utf-8") + b"\0"


def hello_answer(args):
    """The hello answer the options ask for."""
    verdict = 1 if args.hello == "reject" else 0
    body = struct.pack(">Q", verdict)
    if verdict == 0:
        if args.folders or args.version is not None:
            cache, user = args.folders if args.folders else ("", "")
            body += cstr(cache) + cstr(user)
        if args.version is not None:
            body += struct.pack(">H", args.version)
            if args.hello_subtype > 1:
                body += struct.pack(">B", args.graphics_flag)
            if args.version > 3:
                bits = 0
                extra = b""
                if args.title is not None:
                    bits |= 1
                    extra += cstr(args.title)
                if args.geometry is not None:
                    bits |= 2
                    extra += struct.pack(">6H", *args.geometry)
                body += struct.pack(">H", bits) + extra
    return frame(HELLO_ANSWER, args.hello_subtype, body)


def parse_send(spec):
    """TYPE[:SUBTYPE[:HEXBODY]] -> framed bytes."""
    parts = spec.split(":")
    msg_type = int(parts[0])
    subtype = int(parts[1]) if len(parts) > 1 and parts[1] else 1
    body = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
    return frame(msg_type, subtype, body)


def make_fifo(path, mode, symlink):
    if os.path.lexists(path):
        os.unlink(path)
    if symlink:
        # The FIFO lives elsewhere and the expected path is only a link to it.
        target = tempfile.mktemp(prefix="kiln-standin-target-")
        os.mkfifo(target, 0o600)
        os.symlink(target, path)
        return target
    os.mkfifo(path, 0o600)
    os.chmod(path, mode)
    return None


class Standin:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.deadline = time.monotonic() + args.timeout
        name = "VL2LauncherConnection_%X" % args.id
        # The launcher writes into "_o" and reads from "_i".
        self.to_client_path = "/tmp/" + name + "_o"
        self.from_client_path = "/tmp/" + name + "_i"
        self.extra_files = []
        self.write_fd = -1
        self.write_lock = threading.Lock()
        self.hello_seen = threading.Event()
        self.progress = 0.0
        self.progress_changed = threading.Condition()
        self.close_request_seen = threading.Event()
        self.connected = threading.Event()
        self.proc = None
        self.stop_reading = threading.Event()
        self.writer_ready = threading.Event()

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    # Writing -----------------------------------------------------------------------------

    def open_writer(self):
        """Opens the client's incoming FIFO for writing once the client has opened it."""
        while self.remaining() > 0 and self.proc.poll() is None:
            try:
                fd = os.open(self.to_client_path, os.O_WRONLY | os.O_NONBLOCK)
                os.set_blocking(fd, True)
                with self.write_lock:
                    self.write_fd = fd
                self.writer_ready.set()
                return True
            except OSError:
                time.sleep(0.01)
        return False

    def send(self, data, what, chunked=False):
        with self.write_lock:
            if self.write_fd < 0:
                return False
            try:
                if chunked:
                    # Length and the first part of the body, a pause, then the rest: the
                    # client sees a short read and must keep reading.
                    cut = 2 + (len(data) - 2) // 3
                    os.write(self.write_fd, data[:cut])
                    time.sleep(0.2)
                    os.write(self.write_fd, data[cut:])
                else:
                    os.write(self.write_fd, data)
            except OSError as err:
                self.log.write(event="send_failed", what=what, error=err.errno)
                return False
        self.log.write(event="sent", what=what, size=len(data) - 2)
        return True

    def close_writer(self):
        with self.write_lock:
            if self.write_fd >= 0:
                os.close(self.write_fd)
                self.write_fd = -1

    # Reading -----------------------------------------------------------------------------

    def read_exact(self, fd, count):
        data = b""
        while len(data) < count:
            if self.remaining() <= 0 or self.stop_reading.is_set():
                return None
            ready, _, _ = select.select([fd], [], [], min(0.1, self.remaining()))
            if not ready:
                continue
            chunk = os.read(fd, count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def reader(self, fd):
        try:
            self.read_messages(fd)
        finally:
            os.close(fd)

    def read_messages(self, fd):
        while True:
            head = self.read_exact(fd, 2)
            if head is None:
                self.log.write(event="pipe_closed", pipe="from_client")
                return
            (length,) = struct.unpack("<H", head)
            body = self.read_exact(fd, length)
            if body is None:
                self.log.write(event="pipe_closed", pipe="from_client")
                return
            if length >= 4:
                msg_type, subtype = struct.unpack(">HH", body[:4])
                rest = body[4:]
            else:
                msg_type, subtype, rest = -1, -1, body
            self.log.write(event="message", type=msg_type, subtype=subtype, body=rest.hex())
            if msg_type == LOAD_PROGRESS and len(rest) >= 4:
                with self.progress_changed:
                    self.progress = max(self.progress, struct.unpack(">f", rest[:4])[0])
                    self.progress_changed.notify_all()
            if msg_type == ERROR_REPORTED:
                self.log.write(event="error_reported", with_stack=rest[0] if rest else None)
            self.on_message(msg_type)

    def on_message(self, msg_type):
        args = self.args
        if msg_type == HELLO:
            self.hello_seen.set()
            if args.hello == "silent":
                return
            # The client may say hello before this side has opened the client's FIFO.
            self.writer_ready.wait(self.remaining())
            if self.send(hello_answer(args), "hello_answer") and args.hello == "accept":
                self.connected.set()
        elif msg_type == CLOSE_REQUEST:
            self.close_request_seen.set()
            if args.confirm_close:
                self.send(frame(CLOSE_CLIENT, 1), "close_client")

    # Run ---------------------------------------------------------------------------------

    def run(self):
        args = self.args
        self.extra_files.append(make_fifo(self.to_client_path, args.fifo_mode, args.symlink))
        self.extra_files.append(make_fifo(self.from_client_path, args.fifo_mode, False))
        read_fd = os.open(self.from_client_path, os.O_RDONLY | os.O_NONBLOCK)

        env = dict(os.environ)
        for item in args.env:
            key, _, value = item.partition("=")
            env[key] = value
        command = [args.kiln, "launcher", "%x" % args.id] + args.client_args
        self.proc = subprocess.Popen(command, env=env)
        self.log.write(event="started", pid=self.proc.pid, id="%X" % args.id)

        reader = threading.Thread(target=self.reader, args=(read_fd,), daemon=True)
        self.reader_thread = reader
        reader.start()
        if not self.open_writer():
            self.log.write(event="writer_not_opened")

        while self.remaining() > 0 and self.proc.poll() is None:
            if self.connected.wait(0.05):
                self.after_connect()
                break

        code = self.wait_exit()
        reader.join(timeout=max(0.5, min(2.0, self.remaining())))
        self.close_writer()
        self.log.write(event="exit", code=code)
        self.cleanup()
        return 0

    def after_connect(self):
        args = self.args
        if args.after_progress is not None:
            # Waits on the client's own report rather than on elapsed time, which a loaded machine
            # stretches.
            with self.progress_changed:
                if not self.progress_changed.wait_for(lambda: self.progress >= args.after_progress,
                                                      timeout=self.remaining()):
                    self.log.write(event="progress_not_reached", progress=self.progress)
        time.sleep(args.delay)
        for spec in args.send:
            self.send(parse_send(spec), "message " + spec.split(":")[0])
            time.sleep(args.delay)
        if args.big_body:
            # A menu-texts message of about 6 KiB, written in two parts.
            texts = [args.big_body_title, "A" * 3000, "Quit", "B" * 3000, "C" * 10]
            body = b"".join(cstr(t) for t in texts)
            self.send(frame(MENU_TEXTS, 1, body), "big_body", chunked=True)
            time.sleep(args.delay)
        if args.move_window:
            self.move_window(*args.move_window)
            time.sleep(args.delay)
        if args.close_pipe:
            if args.close_pipe == "to_client":
                self.close_writer()
            else:
                # Nobody reads the client's writes any more: its next write fails.
                self.stop_reading.set()
                self.reader_thread.join(timeout=2.0)
            self.log.write(event="closed", pipe=args.close_pipe)
        for index, name in enumerate(args.signal):
            # A later signal is meant for a client that is closing: it waits for the close request
            # the first one caused.
            if index > 0 and not self.close_request_seen.wait(self.remaining()):
                self.log.write(event="no_close_request")
                break
            # As a user's Ctrl-C or a service manager's stop would.
            self.proc.send_signal(getattr(signal, "SIG" + name))
            self.log.write(event="signalled", signal=name)
            time.sleep(args.delay)
        if args.close_client:
            self.send(frame(CLOSE_CLIENT, 1), "close_client")

    def move_window(self, x, y):
        """Moves every visible window of the client to (x, y) with xdotool."""
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                                   capture_output=True, text=True, timeout=min(10.0, self.remaining()))
        except (OSError, subprocess.TimeoutExpired) as err:
            self.log.write(event="move_failed", error=str(err))
            return
        windows = found.stdout.split()
        for window in windows:
            subprocess.run(["xdotool", "windowmove", window, str(x), str(y)], capture_output=True,
                           timeout=max(1.0, min(5.0, self.remaining())))
        self.log.write(event="moved", windows=len(windows), x=x, y=y)

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=self.remaining())
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
            self.log.write(event="killed")
            return None

    def cleanup(self):
        for path in (self.to_client_path, self.from_client_path):
            if os.path.lexists(path):
                os.unlink(path)
        for path in self.extra_files:
            if path and os.path.lexists(path):
                os.unlink(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kiln", required=True, help="path of the client executable")
    parser.add_argument("--id", type=lambda s: int(s, 16), default=os.getpid() * 4096 + 0xA5,
                        help="launcher id in hexadecimal")
    parser.add_argument("--log", help="JSON-lines log file (default: standard output)")
    parser.add_argument("--timeout", type=float, default=20.0, help="bound on the whole run, s")
    parser.add_argument("--hello", choices=("accept", "reject", "silent"), default="accept")
    parser.add_argument("--hello-subtype", type=int, default=1)
    parser.add_argument("--version", type=int, help="launcher version in the hello answer")
    parser.add_argument("--graphics-flag", type=int, default=0)
    parser.add_argument("--title", help="window title option of the hello answer")
    parser.add_argument("--geometry", type=int, nargs=6,
                        help="window option of the hello answer: placement x y w h, then width height")
    parser.add_argument("--folders", nargs=2, metavar=("CACHE", "USER"))
    parser.add_argument("--send", action="append", default=[],
                        help="TYPE[:SUBTYPE[:HEXBODY]] sent after the hello, in order")
    parser.add_argument("--delay", type=float, default=0.2, help="pause between sends, s")
    parser.add_argument("--after-progress", type=float,
                        help="send nothing before the client reported this loading progress (13)")
    parser.add_argument("--big-body", action="store_true",
                        help="send a menu-texts message above 4 KiB in two writes")
    parser.add_argument("--big-body-title", default="Velmora")
    parser.add_argument("--move-window", type=int, nargs=2, metavar=("X", "Y"),
                        help="move the client's window there with xdotool after the sends")
    parser.add_argument("--close-pipe", choices=("to_client", "from_client"))
    parser.add_argument("--close-client", action="store_true", help="send message 11 at the end")
    parser.add_argument("--signal", action="append", default=[], choices=("INT", "TERM"),
                        help="send this signal to the client after the messages (repeatable: "
                             "each later one once the client has asked to close)")
    parser.add_argument("--confirm-close", action="store_true",
                        help="answer a close request (32) with message 11")
    parser.add_argument("--fifo-mode", type=lambda s: int(s, 8), default=0o600)
    parser.add_argument("--symlink", action="store_true",
                        help="make the client's incoming FIFO path a symbolic link")
    parser.add_argument("--env", action="append", default=[], help="KEY=VALUE for the client")
    parser.add_argument("client_args", nargs="*", help="further client arguments (after --)")
    args = parser.parse_args()
    # The window options travel only in the answer of a launcher above version 3: asking for them
    # without a version would send an answer that silently leaves them out.
    if (args.title is not None or args.geometry is not None) and args.version is None:
        args.version = 4
    if (args.title is not None or args.geometry is not None) and args.version <= 3:
        parser.error("--title and --geometry need a launcher --version above 3")
    return Standin(args).run()


if __name__ == "__main__":
    sys.exit(main())
