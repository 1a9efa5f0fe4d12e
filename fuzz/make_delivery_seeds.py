#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_delivery into fuzz/corpus/fuzz_delivery.

An input is one byte (connections in its low two bits, the chunking above them) and up to eight
replies, each a 16-bit big-endian length and its bytes: the first and second reply of each
request of the target's plan (two large files, then two batches)."""
import bz2
import os


def pattern(length, seed):
    return bytes((i * 7 + seed) % 251 for i in range(length))


big0, big1 = pattern(3000, 1), pattern(2000, 2)
a, b, c = b"alpha\n", pattern(3000, 3), b"gamma gamma gamma\n"
d, e = b"delta\n", pattern(500, 4)
z = lambda data: bz2.compress(data, 9)


def seed(first, replies):
    out = bytes([first])
    for reply in replies:
        out += len(reply).to_bytes(2, "big") + reply
    return out


def whole():
    return [z(big0), b"", z(big1), b"", z(a) + z(b) + z(c), b"", z(d) + z(e), b""]


seeds = {
    "whole_one_connection": seed(0 | 3 << 2, whole()),
    "whole_four_connections": seed(2 | 4 << 2, whole()),
    "whole_sixteen_single_bytes": seed(3 | 0 << 2, whole()),
    "whole_two_short_pieces": seed(1 | 1 << 2, whole()),
}
cut = whole()
first_batch = z(a) + z(b) + z(c)
cut[4] = first_batch[: len(z(a)) + 40]
cut[5] = z(b) + z(c)
seeds["batch_cut_then_rest"] = seed(2 | 2 << 2, cut)
seeds["batch_cut_one_connection"] = seed(0 | 2 << 2, cut)
missing = whole()
missing[6] = b"Missing d.txt.bz2"
missing[7] = z(d) + z(e)
seeds["missing_then_retried"] = seed(2 | 3 << 2, missing)
mismatch = whole()
mismatch[0] = z(b"another big file")
seeds["digest_mismatch"] = seed(1 | 3 << 2, mismatch)
trailing = whole()
trailing[2] = z(big1) + b"garbage"
seeds["trailing_bytes"] = seed(2 | 4 << 2, trailing)
pooled_wrong = whole()
pooled_wrong[6] = z(d)[:-3] + z(e)
seeds["pooled_stream_broken"] = seed(3 | 3 << 2, pooled_wrong)

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_delivery")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
