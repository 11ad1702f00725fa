#!/bin/sh
# keyimport on one PEM file of 1,000 RSA 2048-bit private keys: keys per
# second and peak resident memory, beside those of a run on one key.
# Argument: the folder of the built tools.  The keys are made once with
# the openssl command line and kept beside the build (not in the tree).
set -eu
bin=$1
cache=${KEYIMPORT_BENCH_DIR:-$bin/../bench-data}
keys=$cache/rsa2048-x1000.pem
count=1000

if [ ! -s "$keys" ]; then
  command -v openssl >/dev/null 2>&1 || { echo "openssl not found: skipped"; exit 0; }
  mkdir -p "$cache/parts"
  echo "generating $count RSA 2048-bit keys (once)"
  i=0
  while [ $i -lt $count ]; do echo $i; i=$((i + 1)); done |
    xargs -P 4 -I N sh -c \
      'openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
         openssl rsa -traditional -out "$0/parts/N.pem" 2>/dev/null' "$cache"
  cat "$cache"/parts/*.pem > "$keys.tmp" && mv "$keys.tmp" "$keys"
  rm -rf "$cache/parts"
fi
[ "$(grep -c 'BEGIN RSA PRIVATE KEY' "$keys")" -eq $count ] || { echo "bad key file $keys"; exit 1; }

one=$cache/rsa2048-x1.pem
sed -n '1,/END RSA PRIVATE KEY/p' "$keys" > "$one"

. "$(dirname "$0")/lib.sh"
bench_need_python keyimport
# one key and all keys, five runs each, taking turns
set -- $(measure 5 /dev/null "$bin/keyimport" "$one" -- /dev/null "$bin/keyimport" "$keys")
rss_one=$3
best=$5
rss_all=$6
size=$(wc -c < "$keys")
echo "keyimport: $count RSA 2048-bit keys ($size bytes of PEM) in ${best}s: $(awk "BEGIN { printf \"%d\", $count / $best }") keys/s"
echo "keyimport: peak RSS ${rss_all} KiB for $count keys, ${rss_one} KiB for one key"
