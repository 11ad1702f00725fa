#!/usr/bin/env python3
"""Writes the S-expressions keyimport must give for each fixture key.

The integers come from openssl's text dump of the key (`openssl rsa -text`,
`openssl dsa -text`), not from the DER files the tests feed to keyimport:
NAME.priv.sexp is the private key, NAME.pub.sexp the public one, both in
canonical syntax.
"""
import glob
import re
import subprocess


def openssl_fields(alg, path):
    text = subprocess.run(["openssl", alg, "-in", path, "-text", "-noout"],
                          check=True, capture_output=True, text=True).stdout
    fields, name = {}, None
    for line in text.splitlines():
        line = line.rstrip()
        m = re.match(r"^(\w+): (\d+) \(0x[0-9a-f]+\)$", line)
        if m:
            fields[m.group(1)] = int(m.group(2))
            name = None
        elif re.match(r"^\w+:$", line):
            name = line[:-1]
            fields[name] = ""
        elif name and line.startswith(" "):
            fields[name] += line.strip().replace(":", "")
        else:
            name = None
    return {k: v if isinstance(v, int) else int(v, 16) for k, v in fields.items()}


def atom(b):
    return str(len(b)).encode() + b":" + b


def integer(v):
    # Big-endian two's complement of minimal length: a leading zero byte
    # exactly when the top bit would otherwise be set.
    assert v > 0
    return atom(v.to_bytes(v.bit_length() // 8 + 1, "big"))


def sexp(kind, alg, pairs):
    inner = b"".join(b"(" + atom(k.encode()) + integer(v) + b")" for k, v in pairs)
    return b"(" + atom(kind.encode()) + b"(" + atom(alg.encode()) + inner + b"))"


for path in sorted(glob.glob("*.priv.pem")):
    name = path[: -len(".priv.pem")]
    if name.startswith("rsa"):
        f = openssl_fields("rsa", path)
        pub = [("n", f["modulus"]), ("e", f["publicExponent"])]
        priv = pub + [("d", f["privateExponent"]), ("p", f["prime1"]), ("q", f["prime2"]),
                      ("a", f["exponent1"]), ("b", f["exponent2"]), ("c", f["coefficient"])]
        alg = "rsa-pkcs1"
    else:
        f = openssl_fields("dsa", path)
        pub = [("p", f["P"]), ("q", f["Q"]), ("g", f["G"]), ("y", f["pub"])]
        priv = pub + [("x", f["priv"])]
        alg = "dsa"
    with open(name + ".priv.sexp", "wb") as out:
        out.write(sexp("private-key", alg, priv))
    with open(name + ".pub.sexp", "wb") as out:
        out.write(sexp("public-key", alg, pub))
