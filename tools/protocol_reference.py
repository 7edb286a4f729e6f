#!/usr/bin/env python3
"""Reference implementations of the game protocol's primitives, independent of the client.

Written from the published algorithms with python3's standard library only (and `openssl` for
key generation), so that the client's ciphers and chat codec are checked against a second
implementation rather than against values the client printed itself. The stand-in lobby/game
server imports this module for its opcode masking.

Module API (import protocol_reference):
    Isaac(seed_words)          the ISAAC generator; .next() reads words as the client does
    xtea_encrypt(key, data)    enciphers whole 8-byte blocks (big-endian words); tail stays clear
    rsa_block(m, e, n)         the length-prefixed block the client leaves in its buffer
    prefix_codes(lengths)      character codes: each takes the smallest free code of its length
    chat_encode(lengths, text) count + packed codes of a Windows-1252 byte string

Command line:
    protocol_reference.py vectors OUT_DIR   writes isaac.txt, xtea.txt, rsa.txt and chat.txt
"""

import heapq
import os
import random
import subprocess
import sys

MASK = 0xFFFFFFFF
GOLDEN = 0x9E3779B9


# ----------------------------------------------------------------------------------------------
# ISAAC (Bob Jenkins, 1996): 256-word state, results read from the end of each block.

def _mix(a, b, c, d, e, f, g, h):
    a ^= (b << 11) & MASK; d = (d + a) & MASK; b = (b + c) & MASK
    b ^= c >> 2;           e = (e + b) & MASK; c = (c + d) & MASK
    c ^= (d << 8) & MASK;  f = (f + c) & MASK; d = (d + e) & MASK
    d ^= e >> 16;          g = (g + d) & MASK; e = (e + f) & MASK
    e ^= (f << 10) & MASK; h = (h + e) & MASK; f = (f + g) & MASK
    f ^= g >> 4;           a = (a + f) & MASK; g = (g + h) & MASK
    g ^= (h << 8) & MASK;  b = (b + g) & MASK; h = (h + a) & MASK
    h ^= a >> 9;           c = (c + h) & MASK; a = (a + b) & MASK
    return [a, b, c, d, e, f, g, h]


class Isaac:
    def __init__(self, seed_words):
        self.results = [w & MASK for w in seed_words] + [0] * (256 - len(seed_words))
        self.memory = [0] * 256
        self.a = self.b = self.c = 0
        x = [GOLDEN] * 8
        for _ in range(4):
            x = _mix(*x)
        for source in (self.results, self.memory):
            for i in range(0, 256, 8):
                x = _mix(*[(x[j] + source[i + j]) & MASK for j in range(8)])
                self.memory[i:i + 8] = x
        self.generate()
        self.count = 256

    def generate(self):
        self.c = (self.c + 1) & MASK
        self.b = (self.b + self.c) & MASK
        for i in range(256):
            x = self.memory[i]
            shift = i % 4
            if shift == 0:
                self.a ^= (self.a << 13) & MASK
            elif shift == 1:
                self.a ^= self.a >> 6
            elif shift == 2:
                self.a ^= (self.a << 2) & MASK
            else:
                self.a ^= self.a >> 16
            self.a = (self.a + self.memory[(i + 128) % 256]) & MASK
            y = (self.memory[(x >> 2) & 255] + self.a + self.b) & MASK
            self.memory[i] = y
            self.b = (self.memory[(y >> 10) & 255] + x) & MASK
            self.results[i] = self.b

    def next(self):
        if self.count == 0:
            self.generate()
            self.count = 256
        self.count -= 1
        return self.results[self.count]


# ----------------------------------------------------------------------------------------------
# XTEA (Needham and Wheeler, 1997), 32 cycles, big-endian words.

def xtea_encrypt(key, data):
    out = bytearray(data)
    for p in range(0, len(data) - len(data) % 8, 8):
        y = int.from_bytes(out[p:p + 4], "big")
        z = int.from_bytes(out[p + 4:p + 8], "big")
        total = 0
        for _ in range(32):
            y = (y + ((((z << 4) ^ (z >> 5)) + z) ^ (total + key[total & 3]))) & MASK
            total = (total + GOLDEN) & MASK
            z = (z + ((((y << 4) ^ (y >> 5)) + y) ^ (total + key[(total >> 11) & 3]))) & MASK
        out[p:p + 4] = y.to_bytes(4, "big")
        out[p + 4:p + 8] = z.to_bytes(4, "big")
    return bytes(out)


# ----------------------------------------------------------------------------------------------
# RSA block: u16 (L + 1), a zero byte, then c = m^e mod n in L big-endian bytes.

def rsa_block(m, e, n):
    c = pow(m, e, n)
    body = c.to_bytes((c.bit_length() + 7) // 8, "big") if c else b""
    return (len(body) + 1).to_bytes(2, "big") + b"\x00" + body


def openssl_public_key(pem_path):
    """(exponent, modulus) of a PEM key, read through `openssl rsa`."""
    text = subprocess.run(["openssl", "rsa", "-in", pem_path, "-noout", "-modulus"],
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    return 65537, int(text.strip().split("=", 1)[1], 16)


# ----------------------------------------------------------------------------------------------
# Chat prefix code: the lengths file gives each character's code length; in character order each
# character takes the smallest code of its length that neither extends nor is extended by a code
# already given out. Computed on the line of 32-bit left-aligned values as intervals.

def prefix_codes(lengths):
    taken = []  # sorted (start, end) intervals of 2^32
    codes = [0] * len(lengths)
    for char, n in enumerate(lengths):
        if n == 0:
            continue
        width = 1 << (32 - n)
        start = 0
        for lo, hi in taken:
            if start + width <= lo:
                break
            if start < hi:
                start = (hi + width - 1) // width * width
        if start + width > (1 << 32):
            raise ValueError("lengths over-full at character %d" % char)
        codes[char] = start >> (32 - n)
        taken.append((start, start + width))
        taken.sort()
    return codes


def chat_encode(lengths, text):
    codes = prefix_codes(lengths)
    n = len(text)
    head = bytes([n]) if n < 128 else (n + 32768).to_bytes(2, "big")
    bits = "".join(format(codes[c], "0%db" % lengths[c]) for c in text)
    bits += "0" * (-len(bits) % 8)
    return head + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def huffman_lengths(weights):
    """Code lengths of a real Huffman code over the weights (all non-zero)."""
    heap = [(w, i, [i]) for i, w in enumerate(weights)]
    heapq.heapify(heap)
    lengths = [0] * len(weights)
    serial = len(weights)
    while len(heap) > 1:
        w1, _, s1 = heapq.heappop(heap)
        w2, _, s2 = heapq.heappop(heap)
        for c in s1 + s2:
            lengths[c] += 1
        heapq.heappush(heap, (w1 + w2, serial, s1 + s2))
        serial += 1
    return lengths


# ----------------------------------------------------------------------------------------------

def write_vectors(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(24)

    # isaac SEED0 SEED1 SEED2 SEED3 WORD... (600 words: three blocks' worth, crossing two refills);
    # each seed also with every word plus 50, as the incoming direction is seeded.
    with open(os.path.join(out_dir, "isaac.txt"), "w") as out:
        seeds = [[0, 0, 0, 0], [1, 2, 3, 4], [0xFFFFFFFF, 0x80000000, 0x12345678, 0xDEADBEEF]]
        seeds += [[rng.getrandbits(32) for _ in range(4)] for _ in range(2)]
        seeds += [[(w + 50) & MASK for w in s] for s in seeds[1:3]]
        for seed in seeds:
            gen = Isaac(seed)
            words = [gen.next() for _ in range(600)]
            out.write("isaac %s %s\n" % (" ".join("%08x" % w for w in seed),
                                         " ".join("%08x" % w for w in words)))

    # xtea K0 K1 K2 K3 PLAIN CIPHER (hex); lengths cover empty, short, whole blocks and tails.
    with open(os.path.join(out_dir, "xtea.txt"), "w") as out:
        for size in (0, 7, 8, 13, 16, 31, 64, 100):
            key = [rng.getrandbits(32) for _ in range(4)]
            plain = bytes(rng.getrandbits(8) for _ in range(size))
            out.write("xtea %s %s %s\n" % (" ".join("%08x" % k for k in key), plain.hex() or "-",
                                           xtea_encrypt(key, plain).hex() or "-"))

    # A 1024-bit key made by openssl, its public half, and blocks for messages up to n - 1.
    pem = os.path.join(out_dir, "login-test.pem")
    if not os.path.exists(pem):
        subprocess.run(["openssl", "genrsa", "-out", pem, "1024"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    e, n = openssl_public_key(pem)
    with open(os.path.join(out_dir, "rsa.txt"), "w") as out:
        out.write("key %x %x\n" % (e, n))
        messages = [b"\x01", b"\x00\x00\x07", bytes(range(1, 100)),
                    bytes([0x0A]) + bytes(rng.getrandbits(8) for _ in range(120)),
                    (n - 1).to_bytes(128, "big")]
        for m in messages:
            out.write("rsa %s %s\n" % (m.hex(), rsa_block(int.from_bytes(m, "big"), e, n).hex()))

    # chat LENGTHS-HEX TEXT-HEX WIRE-HEX over a Huffman code of 256 characters.
    with open(os.path.join(out_dir, "chat.txt"), "w") as out:
        weights = [rng.randint(1, 50) + (400 if 32 <= c < 127 else 0) for c in range(256)]
        lengths = huffman_lengths(weights)
        out.write("lengths %s\n" % bytes(lengths).hex())
        texts = [b"", b"a", b"Hello, world!", bytes(range(256)), bytes(rng.randrange(32, 127) for _ in range(127)),
                 bytes(rng.randrange(32, 127) for _ in range(128)), bytes(rng.randrange(256) for _ in range(1000))]
        for text in texts:
            out.write("chat %s %s\n" % (text.hex() or "-", chat_encode(lengths, text).hex()))


def main(argv):
    if len(argv) == 3 and argv[1] == "vectors":
        write_vectors(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
