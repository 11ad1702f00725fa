#!/usr/bin/env python3
"""Writes the S-expressions keyimport must give for each fixture key.

The integers come from openssl's text dump of the key (`openssl rsa -text`,
`openssl dsa -text`, for elliptic-curve keys `openssl pkey -text`), not from
the DER files the tests feed to keyimport: NAME.priv.sexp is the private
key, NAME.pub.sexp the public one, both in canonical syntax.
"""
import glob
import re
import subprocess


def text_fields(alg, path):
    """The fields of openssl's text dump: "name: 65537 (0x10001)" as an int,
    "name:" and its indented hex lines as a hex string; the text too."""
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
    return fields, text


def openssl_fields(alg, path):
    fields, _ = text_fields(alg, path)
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


# Elliptic-curve keys: the curve atom by openssl's name of the curve.
EC_CURVES = {"prime256v1": "NIST P-256", "secp384r1": "NIST P-384", "secp521r1": "NIST P-521",
             "secp256k1": "secp256k1", "brainpoolP256r1": "brainpoolP256r1",
             "brainpoolP384r1": "brainpoolP384r1", "brainpoolP512r1": "brainpoolP512r1"}


def pkey_text(path):
    fields, text = text_fields("pkey", path)
    f = {k: bytes.fromhex(fields[k]) for k in ("priv", "pub")}
    m = re.search(r"^ASN1 OID: (\w+)$", text, re.M)
    if m:
        f["curve"] = EC_CURVES[m.group(1)]
    return text.splitlines()[0], f


def ec_sexp(kind, curve, flags, q, d=None):
    out = b"(" + atom(kind.encode()) + b"(3:ecc(5:curve" + atom(curve.encode()) + b")"
    if flags:
        out += b"(5:flags" + atom(flags.encode()) + b")"
    out += b"(1:q" + atom(q) + b")"
    if d is not None:
        out += b"(1:d" + atom(d) + b")"
    return out + b"))"


ec_names = sorted({p.split(".")[0] for p in glob.glob("*.p8.pem") + glob.glob("*.sec1.pem")
                   if p.startswith(("ec-", "ed25519", "x25519", "ecdsa"))})
for name in ec_names:
    source = name + (".p8.pem" if glob.glob(name + ".p8.pem") else ".sec1.pem")
    first, f = pkey_text(source)
    if first.startswith("ED25519"):
        curve, flags, q, d = "Ed25519", "eddsa", b"\x40" + f["pub"], f["priv"]
    elif first.startswith("X25519"):
        # The S-expression holds the private octets reversed (big-endian).
        curve, flags, q, d = "Curve25519", "djb-tweak", b"\x40" + f["pub"], f["priv"][::-1]
    else:
        v = int.from_bytes(f["priv"], "big")
        curve, flags, q, d = f["curve"], None, f["pub"], v.to_bytes(v.bit_length() // 8 + 1, "big")
    with open(name + ".priv.sexp", "wb") as out:
        out.write(ec_sexp("private-key", curve, flags, q, d))
    with open(name + ".pub.sexp", "wb") as out:
        out.write(ec_sexp("public-key", curve, flags, q))
