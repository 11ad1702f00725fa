#!/usr/bin/env python3
"""Writes canonical S-expressions of the shape that keys, certificates and
agent files have: many small atoms in deeply nested lists.

    small-atoms.py SEED SIZE_MB OUTPUT

Each item is a chain of 20 to 60 nested lists, (name a b (name c (name d
...) e) f), where every list holds a name and a few more atoms before and
after the list nested in it.  Atoms are 1 to 16 octets (most of them short):
names and words of token characters, decimal numbers, and binary values.
The same seed and size give the same bytes.  At 200 MB that is about
148,000 items and 26 million atoms.
"""
import random
import sys


def main():
    seed, size_mb, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    size = size_mb * 1000 * 1000

    def length():
        return min(16, 1 + int(rng.expovariate(1 / 4.6)))

    letters = b"abcdefghijklmnopqrstuvwxyz"
    token_chars = letters + b"ABCDEFXYZ-.:/_*+="

    def word():
        n = length()
        return bytes([rng.choice(letters)]) + bytes(rng.choice(token_chars) for _ in range(n - 1))

    def number():
        return b"%d" % rng.randrange(10 ** length())

    def binary():
        return bytes(rng.randrange(256) for _ in range(length()))

    def canonical(s):
        return b"%d:%s" % (len(s), s)

    # A pool of atoms, drawn from for every list: 70 % words, 10 % numbers,
    # 20 % binary values.
    kinds = [word] * 7 + [number] + [binary] * 2
    pool = [canonical(rng.choice(kinds)()) for _ in range(1 << 16)]
    names = [canonical(word()) for _ in range(256)]

    total = items = lists = atoms = 0
    with open(path, "wb") as out:
        while total < size:
            depth = rng.randrange(20, 61)
            heads, tails = [], []
            for _ in range(depth):
                before = rng.randrange(1, 5)
                after = rng.randrange(0, 3)
                heads.append(b"(" + rng.choice(names) + b"".join(rng.choices(pool, k=before)))
                tails.append(b"".join(rng.choices(pool, k=after)) + b")")
                atoms += 1 + before + after
            item = b"".join(heads) + b"".join(reversed(tails))
            out.write(item)
            total += len(item)
            items += 1
            lists += depth
    print("%s: %d bytes, %d items, %d lists, %d atoms" % (path, total, items, lists, atoms), file=sys.stderr)


main()
