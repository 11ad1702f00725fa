#!/usr/bin/env python3
"""Writes kestrin/des-sboxes.h on standard output: bitsliced circuits for
the eight DES S-boxes (FIPS 46-3) as
multiplexer trees: the four outputs of a box share one tree whose selectors
are four of the six inputs, taken in the order that needs the fewest
operations, and whose leaves are functions of the other two inputs.  Each
circuit is checked on all 64 inputs before it is written.

    python3 scripts/des-sboxes.py > kestrin/des-sboxes.h
"""
import itertools
import re
import sys

S = [
 [14,4,13,1,2,15,11,8,3,10,6,12,5,9,0,7, 0,15,7,4,14,2,13,1,10,6,12,11,9,5,3,8,
  4,1,14,8,13,6,2,11,15,12,9,7,3,10,5,0, 15,12,8,2,4,9,1,7,5,11,3,14,10,0,6,13],
 [15,1,8,14,6,11,3,4,9,7,2,13,12,0,5,10, 3,13,4,7,15,2,8,14,12,0,1,10,6,9,11,5,
  0,14,7,11,10,4,13,1,5,8,12,6,9,3,2,15, 13,8,10,1,3,15,4,2,11,6,7,12,0,5,14,9],
 [10,0,9,14,6,3,15,5,1,13,12,7,11,4,2,8, 13,7,0,9,3,4,6,10,2,8,5,14,12,11,15,1,
  13,6,4,9,8,15,3,0,11,1,2,12,5,10,14,7, 1,10,13,0,6,9,8,7,4,15,14,3,11,5,2,12],
 [7,13,14,3,0,6,9,10,1,2,8,5,11,12,4,15, 13,8,11,5,6,15,0,3,4,7,2,12,1,10,14,9,
  10,6,9,0,12,11,7,13,15,1,3,14,5,2,8,4, 3,15,0,6,10,1,13,8,9,4,5,11,12,7,2,14],
 [2,12,4,1,7,10,11,6,8,5,3,15,13,0,14,9, 14,11,2,12,4,7,13,1,5,0,15,10,3,9,8,6,
  4,2,1,11,10,13,7,8,15,9,12,5,6,3,0,14, 11,8,12,7,1,14,2,13,6,15,0,9,10,4,5,3],
 [12,1,10,15,9,2,6,8,0,13,3,4,14,7,5,11, 10,15,4,2,7,12,9,5,6,1,13,14,0,11,3,8,
  9,14,15,5,2,8,12,3,7,0,4,10,1,13,11,6, 4,3,2,12,9,5,15,10,11,14,1,7,6,0,8,13],
 [4,11,2,14,15,0,8,13,3,12,9,7,5,10,6,1, 13,0,11,7,4,9,1,10,14,3,5,12,2,15,8,6,
  1,4,11,13,12,3,7,14,10,15,6,8,0,5,9,2, 6,11,13,8,1,4,10,7,9,5,0,15,14,2,3,12],
 [13,2,8,4,6,15,11,1,10,9,3,14,5,0,12,7, 1,15,13,8,10,3,7,4,12,5,6,11,0,14,9,2,
  7,11,4,1,9,12,14,2,0,6,10,13,15,3,5,8, 2,1,14,7,4,10,8,13,15,12,9,0,3,5,6,11],
]
FULL = (1 << 64) - 1


def sbox_out(s, x):
    # x: b1..b6, b1 the most significant bit
    row = (x >> 4 & 2) | (x & 1)
    col = x >> 1 & 15
    return S[s][16 * row + col]


def var_table(v):
    # truth table of input v (0 = b1) over the 64 inputs
    t = 0
    for x in range(64):
        if x >> (5 - v) & 1:
            t |= 1 << x
    return t


VARS = [var_table(v) for v in range(6)]


class Circuit:
    def __init__(self):
        self.nodes = {}  # table -> name
        self.lines = []
        for v in range(6):
            self.nodes[VARS[v]] = "x[%d]" % v

    def get(self, table, make):
        if table in self.nodes:
            return self.nodes[table]
        if (table ^ FULL) in self.nodes:
            expr, cost = "~%s" % self.nodes[table ^ FULL], 1
            alt = make()
            if alt is not None and alt[1] < cost:
                expr, cost = alt
        else:
            expr, cost = make()
        name = "t%d" % len(self.lines)
        self.lines.append((name, expr, cost))
        self.nodes[table] = name
        return name

    def leaf(self, table, a, b):
        if table == 0 or table == FULL:
            return table
        ta, tb = VARS[a], VARS[b]
        na, nb = self.nodes[ta], self.nodes[tb]
        na_, nb_ = na, nb
        cands = {
            ta & tb: ("%s & %s" % (na, nb), 1), ta | tb: ("%s | %s" % (na, nb), 1),
            ta ^ tb: ("%s ^ %s" % (na, nb), 1), ta & ~tb & FULL: ("%s & ~%s" % (na, nb), 1),
            ~ta & tb & FULL: ("~%s & %s" % (na, nb), 1),
            (ta | ~tb) & FULL: ("%s | ~%s" % (na, nb), 2), (~ta | tb) & FULL: ("~%s | %s" % (na, nb), 2),
            ta ^ FULL: ("~%s" % na, 1), tb ^ FULL: ("~%s" % nb, 1),
            (ta & tb) ^ FULL: ("~(%s & %s)" % (na, nb), 2), (ta | tb) ^ FULL: ("~(%s | %s)" % (na, nb), 2),
            (ta ^ tb) ^ FULL: ("~(%s ^ %s)" % (na, nb), 2),
        }
        return self.get(table, lambda: cands[table])

    def mux(self, s, hi, lo):
        # hi where selector s is 1, lo where 0; constants are 0 or FULL ints
        ts = VARS[s]
        th = hi if isinstance(hi, int) else self.table_of(hi)
        tl = lo if isinstance(lo, int) else self.table_of(lo)
        table = (th & ts) | (tl & ~ts & FULL)
        if th == tl:
            return hi
        if table == 0 or table == FULL:
            return table
        ns = self.nodes[ts]
        def make():
            if isinstance(lo, int) and lo == 0: return ("%s & %s" % (hi, ns), 1)
            if isinstance(hi, int) and hi == 0: return ("%s & ~%s" % (lo, ns), 1)
            if isinstance(lo, int): return ("%s | ~%s" % (hi, ns), 2)
            if isinstance(hi, int): return ("%s | %s" % (lo, ns), 1)
            if th == tl ^ FULL: return ("%s ^ %s" % (lo, ns), 1)
            return ("%s ^ ((%s ^ %s) & %s)" % (lo, lo, hi, ns), 3)
        return self.get(table, make)

    def table_of(self, name):
        for t, n in self.nodes.items():
            if n == name:
                return t
        raise KeyError(name)


def build(s, order):
    # order: the four selectors, top first, then the two leaf inputs
    c = Circuit()
    sel, (a, b) = order[:4], order[4:]
    outs = []
    for o in range(4):
        f = 0
        for x in range(64):
            if sbox_out(s, x) >> (3 - o) & 1:
                f |= 1 << x
        outs.append(f)

    def rec(f, depth, fixed):
        # f restricted to the inputs with selectors fixed as in `fixed`
        if depth == 4:
            # the leaf: f on the inputs matching `fixed`, as a function of a, b
            t = 0
            for x in range(64):
                y = x
                for v, bit in fixed:
                    y = (y & ~(1 << (5 - v))) | (bit << (5 - v))
                if f >> y & 1:
                    t |= 1 << x
            # t depends only on a and b now
            return c.leaf(t, a, b)
        v = sel[depth]
        hi = rec(f, depth + 1, fixed + [(v, 1)])
        lo = rec(f, depth + 1, fixed + [(v, 0)])
        return c.mux(v, hi, lo)

    names = [rec(f, 0, []) for f in outs]
    prune(c, names)
    return c, names


def prune(c, names):
    # keeps the nodes the outputs need; counts their operations
    used = set(names)
    for name, expr, _ in reversed(c.lines):
        if name in used:
            used.update(re.findall(r"t\d+", expr))
    kept = [line for line in c.lines if line[0] in used]
    c.ops = sum(cost for _, _, cost in kept)
    c.lines = ["const V %s = %s;" % (name, expr) for name, expr, _ in kept]


def best(s):
    top = None
    for perm in itertools.permutations(range(6)):
        if perm[4] > perm[5]:
            continue
        c, names = build(s, perm)
        if top is None or c.ops < top[0].ops:
            top = (c, names, perm)
    return top


HEADER = """// Bitsliced circuits for the eight DES S-boxes of FIPS 46-3, written by
// scripts/des-sboxes.py (run it again rather than editing here).  Each
// function takes the box's six input bits b1..b6 as x[0..5] (b1 and b6 pick
// the row, b2..b5 the column) and gives its four output bits, the most
// significant first, as out[0..3]; every lane of V is one block.  The
// circuits are multiplexer trees: four inputs select, functions of the
// other two are the leaves; nothing but and, or, xor and not.
#ifndef KESTRIN_DES_SBOXES_H
#define KESTRIN_DES_SBOXES_H

#define KESTRIN_DES_INLINE [[gnu::always_inline]] inline

"""


def check(lines, names, s):
    # evaluates the circuit on the 64 inputs at once
    env = {"x": VARS}
    for line in lines:
        exec(line.replace("const V ", ""), env)
    for o, n in enumerate(names):
        f = 0
        for x in range(64):
            if sbox_out(s, x) >> (3 - o) & 1:
                f |= 1 << x
        assert eval(n, env) & FULL == f, (s, o)


def main():
    out = [HEADER.rstrip("\n"), ""]
    total = 0
    for s in range(8):
        c, names, perm = best(s)
        total += c.ops
        check(c.lines, names, s)
        out.append("// S%d: %d operations; selectors b%s, leaves of b%d and b%d." % (
            s + 1, c.ops, ", b".join(str(v + 1) for v in perm[:4]), perm[4] + 1, perm[5] + 1))
        out.append("template <typename V>")
        out.append("KESTRIN_DES_INLINE void des_s%d(const V *x, V *out) {" % (s + 1))
        for line in c.lines:
            out.append("  " + line)
        for o, n in enumerate(names):
            assert not isinstance(n, int)
            out.append("  out[%d] = %s;" % (o, n))
        out.append("}")
        out.append("")
    out.append("#endif")
    sys.stdout.write("\n".join(out) + "\n")
    sys.stderr.write("total %d operations\n" % total)


if __name__ == "__main__":
    main()
