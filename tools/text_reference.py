#!/usr/bin/env python3
"""Independent reference for the client's text conversions, used by the core tests.

Usage: text_reference.py OPERATION [HEX...]
Prints one line of hex per HEX argument (the input bytes), or per line of standard input when
no argument is given, computed with Python's codecs:
  cp1252-to-utf8   Windows-1252 bytes -> UTF-8 (the five unassigned bytes produce nothing)
  utf8-to-cp1252   UTF-8 text -> one Windows-1252 byte per code point, "?" when it has none
  form-encode      UTF-8 text -> form encoding (letters, digits and *-._ kept, blank -> +,
                   others %XX of the Windows-1252 byte, ? for code points without one)
"""
import sys
import urllib.parse


def cp1252_to_utf8(data: bytes) -> bytes:
    out = []
    for b in data:
        try:
            out.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            pass  # unassigned in Windows-1252
    return "".join(out).replace("\0", "").encode("utf-8")


def utf8_to_cp1252(data: bytes) -> bytes:
    return data.decode("utf-8").encode("cp1252", errors="replace")


def form_encode(data: bytes) -> bytes:
    text = data.decode("utf-8")
    encoded = urllib.parse.quote_plus(text, safe="*", encoding="cp1252", errors="replace")
    # quote_plus keeps "~"; the client's encoding escapes it.
    return encoded.replace("~", "%7E").encode("ascii")


def main() -> int:
    operation = sys.argv[1]
    function = {
        "cp1252-to-utf8": cp1252_to_utf8,
        "utf8-to-cp1252": utf8_to_cp1252,
        "form-encode": form_encode,
    }[operation]
    inputs = sys.argv[2:] if len(sys.argv) > 2 else sys.stdin.read().split()
    for argument in inputs:
        print(function(bytes.fromhex(argument)).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
