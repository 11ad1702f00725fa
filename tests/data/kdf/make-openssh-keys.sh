#!/bin/sh
# Writes the OpenSSH key files that the bcrypt_pbkdf test decrypts: keys
# encrypted with the passphrase "pass" (aes256-ctr, bcrypt), with the
# default 16 rounds and with 1 round.  Needs ssh-keygen (openssh-client).
#   sh tests/data/kdf/make-openssh-keys.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$here/ed25519-pass-16" "$here/ecdsa-pass-1"
ssh-keygen -q -t ed25519 -N pass -a 16 -C fixture -f "$here/ed25519-pass-16"
ssh-keygen -q -t ecdsa -b 256 -N pass -a 1 -C fixture -f "$here/ecdsa-pass-1"
rm -f "$here/ed25519-pass-16.pub" "$here/ecdsa-pass-1.pub"
