#!/bin/sh
# Regenerates the key fixtures with the openssl command line: RSA and DSA
# keys in every form keyimport reads (PEM, DER, bare base64), then the
# expected S-expressions from openssl's own text dump (expected.py).
# Run it only to replace the fixtures; the tests compare against the
# committed files.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# body FILE.pem > FILE.b64: the base64 lines between BEGIN and END.
body() { sed -e '/^-----/d' "$1"; }

forms() {  # name, PKCS #8 private key in $tmp/$1.key
  name=$1 key=$tmp/$1.key alg=$2
  openssl pkey -in "$key" -out "$name.p8.pem"
  # openssl pkey writes DER in the traditional structure; pkcs8 -topk8
  # gives the PrivateKeyInfo.
  openssl pkcs8 -topk8 -nocrypt -in "$key" -outform DER -out "$name.p8.der"
  openssl pkey -in "$key" -traditional -out "$name.priv.pem"
  openssl pkey -in "$key" -pubout -out "$name.spki.pem"
  openssl pkey -in "$key" -pubout -outform DER -out "$name.spki.der"
  # openssl rsa needs -traditional for PKCS #1 DER; openssl dsa writes the
  # traditional structure and knows no such option.
  trad=; [ "$alg" = rsa ] && trad=-traditional
  openssl "$alg" -in "$key" $trad -outform DER -out "$name.priv.der" 2>/dev/null
  if [ "$alg" = rsa ]; then
    openssl rsa -in "$key" -RSAPublicKey_out -out "$name.rsapub.pem" 2>/dev/null
    openssl rsa -in "$key" -RSAPublicKey_out -outform DER -out "$name.rsapub.der" 2>/dev/null
  fi
  for f in "$name".*.pem; do body "$f" > "${f%.pem}.b64"; done
}

for bits in 1024 2048 4096; do
  for e in 3 65537; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits \
      -pkeyopt rsa_keygen_pubexp:$e -out "$tmp/rsa$bits-e$e.key" 2>/dev/null
    forms "rsa$bits-e$e" rsa
  done
done

for pq in 1024:160 2048:256; do
  p=${pq%:*} q=${pq#*:}
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:$p \
    -pkeyopt dsa_paramgen_q_bits:$q -out "$tmp/dsa$p.param" 2>/dev/null
  openssl genpkey -paramfile "$tmp/dsa$p.param" -out "$tmp/dsa$p-$q.key" 2>/dev/null
  forms "dsa$p-$q" dsa
done

# Public keys of algorithms keyimport does not convert.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null |
  openssl pkey -pubout -out other-ec.spki.pem
openssl genpkey -algorithm ED25519 2>/dev/null | openssl pkey -pubout -out other-ed25519.spki.pem
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 2>/dev/null |
  openssl pkey -pubout -out other-rsapss.spki.pem
openssl genpkey -algorithm ED25519 -out other-ed25519.p8.pem 2>/dev/null

python3 expected.py
