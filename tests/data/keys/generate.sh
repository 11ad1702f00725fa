#!/bin/sh
# Regenerates the key fixtures with the openssl command line and
# ssh-keygen: RSA and DSA keys in every form keyimport reads (PEM, DER,
# bare base64, OpenSSH and RFC 4716 files, certificates and requests), then
# the expected S-expressions from openssl's own text dump (expected.py).
# Run it only to replace the fixtures; the tests compare against the
# committed files.  `generate.sh ssh` remakes only the OpenSSH keys, the
# certificates (of the existing openssl keys) and the encrypted forms;
# `generate.sh encrypted` only the encrypted forms; `generate.sh ec` only
# the elliptic-curve keys (ec_keys below) and the expected S-expressions.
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

# OpenSSH keys (ssh-keygen's own format), each also as traditional PEM
# (-p -m PEM on a copy), as a public key line, in RFC 4716 form (-e) and as
# a SubjectPublicKeyInfo (-e -m PKCS8, the public PEM to compare with).
# Ed25519 and ECDSA keys have the first three forms only.
ssh_forms() {  # name, ssh-keygen -t and -b arguments
  name=$1
  rm -f "$tmp/$name" "$tmp/$name.pub"
  ssh-keygen -q -t "$2" ${3:+-b "$3"} -N '' -C "$name@fixture" -f "$tmp/$name"
  cp "$tmp/$name" "$name.openssh.pem"
  cp "$tmp/$name.pub" "$name.ssh.pub"
  ssh-keygen -e -f "$tmp/$name.pub" > "$name.rfc4716.pub"
  case $name in other-*) return ;; esac
  ssh-keygen -e -m PKCS8 -f "$tmp/$name.pub" > "$name.spki.pem"
  cp "$tmp/$name" "$tmp/$name.pem"
  ssh-keygen -q -p -m PEM -N '' -P '' -f "$tmp/$name.pem" >/dev/null
  cp "$tmp/$name.pem" "$name.priv.pem"
}

# Certificates and certificate requests of a key: PEM (also under the
# older markers), DER and bare base64; a certificate with openssl's trust
# data ("TRUSTED CERTIFICATE").
cert_forms() {  # name, private key file
  name=$1 key=$2
  openssl req -new -x509 -key "$key" -subj "/CN=$name fixture" -days 3650 -out "$name.crt.pem"
  openssl x509 -in "$name.crt.pem" -outform DER -out "$name.crt.der"
  openssl x509 -in "$name.crt.pem" -addtrust serverAuth -trustout -out "$name.trusted.pem"
  openssl req -new -key "$key" -subj "/CN=$name fixture" -out "$name.csr.pem"
  openssl req -in "$name.csr.pem" -outform DER -out "$name.csr.der"
  sed -e 's/-----\(BEGIN\|END\) CERTIFICATE-----/-----\1 X509 CERTIFICATE-----/' "$name.crt.pem" > "$name.x509.pem"
  sed -e 's/ CERTIFICATE REQUEST-----/ NEW CERTIFICATE REQUEST-----/' "$name.csr.pem" > "$name.newcsr.pem"
  body "$name.crt.pem" > "$name.crt.b64"
  body "$name.csr.pem" > "$name.csr.b64"
}

ssh_and_certificates() {
  ssh_forms rsa2048-ssh rsa 2048
  ssh_forms rsa3072-ssh rsa 3072
  ssh_forms dsa1024-ssh dsa
  # Key types of a second kind in the files below (converted since the
  # elliptic-curve keys).
  ssh_forms other-ed25519 ed25519
  ssh_forms other-ecdsa ecdsa 256
  for name in rsa2048-e65537 dsa1024-160 dsa2048-256 rsa2048-ssh; do
    cert_forms "$name" "$name.priv.pem"
  done
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/ec.key" 2>/dev/null
  cert_forms other-ec "$tmp/ec.key"
  rm -f other-ec.crt.der other-ec.crt.b64 other-ec.csr.der other-ec.csr.b64 other-ec.x509.pem other-ec.newcsr.pem
  # An authorized_keys file with options (a quoted string holding spaces)
  # and comments, and a known_hosts file with hashed and plain host fields.
  {
    echo "# keys that may log in"
    printf 'command="echo \\"hi there\\"",no-pty,from="10.0.0.1" %s' "$(cat rsa2048-ssh.ssh.pub)"
    echo
    echo
    printf 'restrict %s\n' "$(cat other-ed25519.ssh.pub)"
    printf '%s\n' "$(cat dsa1024-ssh.ssh.pub)"
  } > authorized_keys
  {
    printf 'server.example,10.0.0.2 %s\n' "$(cut -d' ' -f1-2 rsa3072-ssh.ssh.pub)"
    printf '@cert-authority *.example %s\n' "$(cut -d' ' -f1-2 other-ecdsa.ssh.pub)"
  } > known_hosts
}

# Every key above in each encrypted form that openssl and ssh-keygen
# write, under the passphrase in the file passphrase:
#   NAME.p8-aes128-sha1.pem, NAME.p8-aes256-sha256.pem  PBES2 with PBKDF2
#   NAME.p8-scrypt.pem                                  PBES2 with scrypt
#   NAME.p8-3des.pem        pbeWithSHAAnd3-KeyTripleDES-CBC (PKCS #12)
#   NAME.p8-aes256-sha256.der                           the same, DER
#   NAME.trad-aes128.pem, NAME.trad-aes256.pem, NAME.trad-des3.pem,
#   NAME.trad-des.pem       traditional PEM with DEK-Info
#   NAME.openssh-enc.pem, NAME.openssh-aes256cbc.pem    ssh-keygen -N, -Z
# and, of dsa1024-160 and dsa1024-ssh only, the further forms at the end.
encrypted_forms() {
  pass=$(cat passphrase)
  for f in *.priv.pem; do
    name=${f%.priv.pem}
    alg=rsa
    case $name in dsa*) alg=dsa ;; esac
    p8() { openssl pkcs8 -topk8 -in "$f" -passout "pass:$pass" "$@"; }
    p8 -v2 aes-128-cbc -v2prf hmacWithSHA1 -out "$name.p8-aes128-sha1.pem"
    p8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -out "$name.p8-aes256-sha256.pem"
    openssl pkcs8 -topk8 -in "$name.p8-aes256-sha256.pem" -passin "pass:$pass" -passout "pass:$pass" \
      -v2 aes-256-cbc -v2prf hmacWithSHA256 -outform DER -out "$name.p8-aes256-sha256.der"
    p8 -scrypt -out "$name.p8-scrypt.pem"
    p8 -v1 PBE-SHA1-3DES -out "$name.p8-3des.pem"
    for c in aes128 aes256 des3; do
      openssl "$alg" -in "$f" -traditional -$c -passout "pass:$pass" -out "$name.trad-$c.pem" 2>/dev/null
    done
    openssl "$alg" -in "$f" -traditional -des -provider legacy -provider default -passout "pass:$pass" \
      -out "$name.trad-des.pem" 2>/dev/null
    case $name in *-ssh)
      cp "$name.openssh.pem" "$tmp/$name" && chmod 600 "$tmp/$name"
      ssh-keygen -q -p -N "$pass" -P '' -f "$tmp/$name" >/dev/null && cp "$tmp/$name" "$name.openssh-enc.pem"
      cp "$name.openssh.pem" "$tmp/$name"
      ssh-keygen -q -p -Z aes256-cbc -N "$pass" -P '' -f "$tmp/$name" >/dev/null &&
        cp "$tmp/$name" "$name.openssh-aes256cbc.pem"
    esac
  done
  # Further ciphers, PRFs and costs, for one key of each kind: PBES2 with
  # an 8-byte IV and the other PRFs, scrypt with another r and p, AES-192,
  # and ssh-keygen's other ciphers with 1 and 64 rounds.
  f=dsa1024-160.priv.pem name=dsa1024-160
  p8() { openssl pkcs8 -topk8 -in "$f" -passout "pass:$pass" "$@"; }
  p8 -v2 des3 -v2prf hmacWithSHA512 -iter 1 -out "$name.p8-des3-sha512.pem"
  p8 -v2 aes-192-cbc -v2prf hmacWithSHA384 -out "$name.p8-aes192-sha384.pem"
  p8 -v2 aes-128-cbc -v2prf hmacWithSHA224 -out "$name.p8-aes128-sha224.pem"
  p8 -v2 aes-192-cbc -scrypt -scrypt_N 1024 -scrypt_r 3 -scrypt_p 5 -out "$name.p8-scrypt-r3p5.pem"
  openssl dsa -in "$f" -aes192 -passout "pass:$pass" -out "$name.trad-aes192.pem" 2>/dev/null
  name=dsa1024-ssh
  for za in aes128-ctr:1 aes192-ctr:64 aes128-cbc:1 aes192-cbc:64; do
    cp "$name.openssh.pem" "$tmp/$name" && chmod 600 "$tmp/$name"
    ssh-keygen -q -p -Z "${za%:*}" -a "${za#*:}" -N "$pass" -P '' -f "$tmp/$name" >/dev/null &&
      cp "$tmp/$name" "$name.openssh-${za%:*}.pem"
  done
}

# Elliptic-curve keys: one openssl key on each curve of tholwort's table
# and an Ed25519 and an X25519 key, in every form openssl writes,
#   NAME.sec1.pem, .der, .b64    SEC 1 ECPrivateKey ("EC PRIVATE KEY")
#   NAME.sec1-nopub.pem          the same without its public key
#   NAME.ecparam.pem             "EC PARAMETERS" before it (ecparam -genkey)
#   NAME.p8.pem, .der, .b64      PKCS #8 PrivateKeyInfo
#   NAME.p8-nopub.pem            holding the SEC 1 key without its public key
#   NAME.p8-aes256-sha256.pem    encrypted PKCS #8 (PBES2)
#   NAME.trad-aes256.pem         traditional PEM with DEK-Info
#   NAME.spki.pem, .der, .b64    SubjectPublicKeyInfo
#   NAME.spki-compressed.der     its point compressed
#   NAME.crt.pem, .der, NAME.csr.pem, .der  self-signed certificate, request
# (Ed25519 and X25519 keys: the PKCS #8 and SPKI forms, and for Ed25519 the
# certificate and request), then ssh-keygen's Ed25519 and ECDSA keys,
# plain and encrypted, with their public key lines, RFC 4716 files and
# (for the expected values) PKCS #8 or SEC 1 and SPKI forms.
ec_forms() {  # name, curve name or "" for ed25519 / x25519
  name=$1 curve=$2 key=$tmp/$1.key
  pass=$(cat passphrase)
  openssl pkcs8 -topk8 -nocrypt -in "$key" -out "$name.p8.pem"
  openssl pkcs8 -topk8 -nocrypt -in "$key" -outform DER -out "$name.p8.der"
  openssl pkcs8 -topk8 -in "$key" -passout "pass:$pass" -v2 aes-256-cbc -v2prf hmacWithSHA256 \
    -out "$name.p8-aes256-sha256.pem"
  openssl pkey -in "$key" -pubout -out "$name.spki.pem"
  openssl pkey -in "$key" -pubout -outform DER -out "$name.spki.der"
  if [ -n "$curve" ]; then
    openssl ec -in "$key" -out "$name.sec1.pem" 2>/dev/null
    openssl ec -in "$key" -outform DER -out "$name.sec1.der" 2>/dev/null
    openssl ec -in "$key" -no_public -out "$name.sec1-nopub.pem" 2>/dev/null
    openssl pkcs8 -topk8 -nocrypt -in "$name.sec1-nopub.pem" -out "$name.p8-nopub.pem"
    { openssl ecparam -name "$curve"; cat "$name.sec1.pem"; } > "$name.ecparam.pem"
    openssl ec -in "$key" -aes256 -passout "pass:$pass" -out "$name.trad-aes256.pem" 2>/dev/null
    openssl ec -in "$key" -pubout -conv_form compressed -outform DER -out "$name.spki-compressed.der" 2>/dev/null
  fi
  case $name in x25519) ;; *)
    openssl req -new -x509 -key "$key" -subj "/CN=$name fixture" -days 3650 -out "$name.crt.pem"
    openssl x509 -in "$name.crt.pem" -outform DER -out "$name.crt.der"
    openssl req -new -key "$key" -subj "/CN=$name fixture" -out "$name.csr.pem"
    openssl req -in "$name.csr.pem" -outform DER -out "$name.csr.der"
  esac
  for f in "$name".sec1.pem "$name".p8.pem "$name".spki.pem; do [ -f "$f" ] && body "$f" > "${f%.pem}.b64"; done
}

ec_ssh_forms() {  # name, ssh-keygen -t and -b arguments
  name=$1
  pass=$(cat passphrase)
  rm -f "$tmp/$name" "$tmp/$name.pub"
  ssh-keygen -q -t "$2" ${3:+-b "$3"} -N '' -C "$name@fixture" -f "$tmp/$name"
  cp "$tmp/$name" "$name.openssh.pem"
  cp "$tmp/$name.pub" "$name.ssh.pub"
  ssh-keygen -e -f "$tmp/$name.pub" > "$name.rfc4716.pub"
  ssh-keygen -q -p -N "$pass" -P '' -f "$tmp/$name" >/dev/null && cp "$tmp/$name" "$name.openssh-enc.pem"
  if [ "$2" = ecdsa ]; then
    ssh-keygen -e -m PKCS8 -f "$tmp/$name.pub" > "$name.spki.pem"
    cp "$name.openssh.pem" "$tmp/$name.pem" && chmod 600 "$tmp/$name.pem"
    ssh-keygen -q -p -m PEM -N '' -P '' -f "$tmp/$name.pem" >/dev/null
    cp "$tmp/$name.pem" "$name.sec1.pem"
  else
    # ssh-keygen writes no other form of an Ed25519 key; python3's
    # cryptography package does.
    python3 - "$name" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization as s
name = sys.argv[1]
key = s.load_ssh_private_key(open(name + ".openssh.pem", "rb").read(), None)
open(name + ".p8.pem", "wb").write(key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
open(name + ".spki.pem", "wb").write(key.public_key().public_bytes(s.Encoding.PEM, s.PublicFormat.SubjectPublicKeyInfo))
PY
  fi
}

ec_keys() {
  for nc in ec-p256:prime256v1 ec-p384:secp384r1 ec-p521:secp521r1 ec-secp256k1:secp256k1 \
            ec-bp256:brainpoolP256r1 ec-bp384:brainpoolP384r1 ec-bp512:brainpoolP512r1; do
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"${nc#*:}" -out "$tmp/${nc%:*}.key" 2>/dev/null
    ec_forms "${nc%:*}" "${nc#*:}"
  done
  openssl genpkey -algorithm ED25519 -out "$tmp/ed25519.key"
  ec_forms ed25519 ""
  openssl genpkey -algorithm X25519 -out "$tmp/x25519.key"
  ec_forms x25519 ""
  ec_ssh_forms ed25519-ssh ed25519
  for b in 256 384 521; do ec_ssh_forms "ecdsa$b-ssh" ecdsa "$b"; done
  # Curves keyimport does not convert: P-224 (not in the table), explicit
  # curve parameters, Ed448 and X448; and a certificate of an RSA-PSS key.
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-224 -out "$tmp/p224.key" 2>/dev/null
  openssl ec -in "$tmp/p224.key" -out unsupported-p224.sec1.pem 2>/dev/null
  openssl pkey -in "$tmp/p224.key" -out unsupported-p224.p8.pem
  openssl pkey -in "$tmp/p224.key" -pubout -out unsupported-p224.spki.pem
  openssl req -new -x509 -key "$tmp/p224.key" -subj "/CN=p224 fixture" -days 3650 -out unsupported-p224.crt.pem
  openssl req -new -key "$tmp/p224.key" -subj "/CN=p224 fixture" -out unsupported-p224.csr.pem
  openssl req -in unsupported-p224.csr.pem -outform DER -out unsupported-p224.csr.der
  openssl ec -in ec-p256.sec1.pem -param_enc explicit -out unsupported-explicit.sec1.pem 2>/dev/null
  openssl ec -in ec-p256.sec1.pem -param_enc explicit -pubout -out unsupported-explicit.spki.pem 2>/dev/null
  for a in ED448 X448; do
    openssl genpkey -algorithm $a -out "unsupported-$a.p8.pem"
    openssl pkey -in "unsupported-$a.p8.pem" -pubout -out "unsupported-$a.spki.pem"
  done
  openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out "$tmp/pss.key" 2>/dev/null
  openssl req -new -x509 -key "$tmp/pss.key" -subj "/CN=pss fixture" -days 3650 -out unsupported-rsapss.crt.pem
  openssl x509 -in unsupported-rsapss.crt.pem -outform DER -out unsupported-rsapss.crt.der
  # A security key's public key line (no such key to hand: written here).
  python3 -c "
import base64, struct
s = lambda b: struct.pack('>I', len(b)) + b
blob = s(b'sk-ssh-ed25519@openssh.com') + s(b'k' * 32) + s(b'ssh:')
print('sk-ssh-ed25519@openssh.com', base64.b64encode(blob).decode(), 'sk@fixture')" > unsupported-sk.ssh.pub
}

if [ "${1:-}" = ec ]; then
  ec_keys
  python3 expected.py
  exit 0
fi

if [ "${1:-}" = encrypted ]; then
  encrypted_forms
  exit 0
fi

if [ "${1:-}" = ssh ]; then
  ssh_and_certificates
  python3 expected.py
  encrypted_forms
  exit 0
fi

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

# Public keys of other algorithms (only RSA-PSS is not converted).
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null |
  openssl pkey -pubout -out other-ec.spki.pem
openssl genpkey -algorithm ED25519 2>/dev/null | openssl pkey -pubout -out other-ed25519.spki.pem
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 2>/dev/null |
  openssl pkey -pubout -out other-rsapss.spki.pem
openssl genpkey -algorithm ED25519 -out other-ed25519.p8.pem 2>/dev/null

ssh_and_certificates
ec_keys
python3 expected.py
encrypted_forms
