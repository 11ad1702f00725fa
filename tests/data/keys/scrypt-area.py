#!/usr/bin/env python3
# Writes dsa1024-160.p8-scrypt-N2-r65536.pem: the fixture key dsa1024-160
# as a PKCS #8 EncryptedPrivateKeyInfo with PBES2, scrypt N 2, r 65,536,
# p 1 (a work area of 40 MiB, most of it the p + 2 blocks beside the N
# blocks) and aes256-CBC, under the passphrase in the file passphrase.
# openssl's command line refuses to write such parameters; python3's
# hashlib and the cryptography package do the work.
import base64, hashlib, os
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

os.chdir(os.path.dirname(os.path.abspath(__file__)))

def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + length + content

def integer(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return tlv(0x02, b)

seq = lambda c: tlv(0x30, c)
oid_pbes2 = tlv(6, bytes.fromhex("2a864886f70d01050d"))
oid_scrypt = tlv(6, bytes.fromhex("2b06010401da47040b"))
oid_aes256_cbc = tlv(6, bytes.fromhex("60864801650304012a"))

passphrase = open("passphrase", "rb").read().split(b"\n")[0]
plain = open("dsa1024-160.p8.der", "rb").read()
salt, iv, n, r, p = b"fixture-salt", bytes(range(16)), 2, 65536, 1
key = hashlib.scrypt(passphrase, salt=salt, n=n, r=r, p=p, maxmem=1 << 30, dklen=32)
padder = padding.PKCS7(128).padder()
padded = padder.update(plain) + padder.finalize()
enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
ciphertext = enc.update(padded) + enc.finalize()
kdf = seq(oid_scrypt + seq(tlv(4, salt) + integer(n) + integer(r) + integer(p)))
der = seq(seq(oid_pbes2 + seq(kdf + seq(oid_aes256_cbc + tlv(4, iv)))) + tlv(4, ciphertext))
b = base64.b64encode(der).decode()
with open("dsa1024-160.p8-scrypt-N2-r65536.pem", "w") as f:
    f.write("-----BEGIN ENCRYPTED PRIVATE KEY-----\n")
    f.write("".join(b[i:i + 64] + "\n" for i in range(0, len(b), 64)))
    f.write("-----END ENCRYPTED PRIVATE KEY-----\n")
