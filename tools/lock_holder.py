#!/usr/bin/env python3
"""Holds or probes POSIX record locks on single bytes of a lock file, from outside the client.

  lock_holder.py hold PATH FIRST COUNT   lock bytes FIRST..FIRST+COUNT-1, print "held N", then keep
                                          them until standard input closes
  lock_holder.py check PATH OFFSET...    print "locked" or "free" for each byte, as seen by another
                                          process
  lock_holder.py database PATH            take SQLite's exclusive lock on the database file (no
                                          other connection can read or write it), print "held",
                                          then keep it until standard input closes
"""
import fcntl
import os
import sqlite3
import sys


def try_lock(fd, offset):
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, offset, os.SEEK_SET)
        return True
    except OSError:
        return False


def hold_database(path):
    connection = sqlite3.connect(path, isolation_level=None, timeout=30)
    connection.execute("BEGIN EXCLUSIVE")
    print("held", flush=True)
    sys.stdin.read()
    connection.execute("COMMIT")
    connection.close()


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "database":
        hold_database(path)
        return
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    if mode == "hold":
        first, count = int(sys.argv[3]), int(sys.argv[4])
        held = sum(1 for offset in range(first, first + count) if try_lock(fd, offset))
        print("held %d" % held, flush=True)
        sys.stdin.read()
    elif mode == "check":
        for offset in sys.argv[3:]:
            print("free" if try_lock(fd, int(offset)) else "locked", flush=True)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
