#!/bin/sh
# keyimport on 10,000 Ed25519 OpenSSH private keys beside 10,000 RSA
# 2048-bit ones (also OpenSSH files), and on 10,000 P-256 SEC 1 keys: keys
# per second of each, taking turns, and the rate of the Ed25519 and P-256
# keys as a ratio of the RSA rate (the goal for Ed25519 is 0.5 or more).
# Each Ed25519 and P-256 key costs a fixed-base multiplication (its public
# key derived and compared with the stored one); an RSA key, only parsing.
#
#   sh bench/keyimport-ec.sh BIN_DIR
#
# The keys are made once with ssh-keygen and openssl and kept beside the
# build (not in the tree): 100 distinct keys of each kind, each file
# holding them 100 times (conversion time does not depend on which key it
# is).
set -eu
bin=$1
cache=${KEYIMPORT_BENCH_DIR:-$bin/../bench-data}
distinct=100
copies=100
count=$((distinct * copies))
runs=${BENCH_RUNS:-5}
for tool in ssh-keygen openssl; do
  command -v $tool >/dev/null 2>&1 || { echo "keyimport-ec: $tool not found: skipped"; exit 0; }
done

# make_keys NAME COMMAND: COMMAND N writes key N to standard output.
make_keys() {
  file=$cache/$1-x$count.pem
  [ -s "$file" ] && return 0
  mkdir -p "$cache/parts-$1"
  echo "generating $distinct $1 keys (once)"
  i=0
  while [ $i -lt $distinct ]; do echo $i; i=$((i + 1)); done |
    xargs -P 4 -I {} sh -c "{ $2; } > \"\$0/parts-$1/{}.pem\"" "$cache"
  cat "$cache/parts-$1"/*.pem > "$cache/$1-distinct.pem"
  : > "$file.tmp"
  i=0
  while [ $i -lt $copies ]; do cat "$cache/$1-distinct.pem" >> "$file.tmp"; i=$((i + 1)); done
  mv "$file.tmp" "$file"
  rm -rf "$cache/parts-$1" "$cache/$1-distinct.pem"
}

ssh_key() {  # ssh-keygen arguments: a command printing one new OpenSSH key
  echo "d=\$(mktemp -d) && ssh-keygen -q $1 -N '' -f \"\$d/k\" && cat \"\$d/k\"; rm -rf \"\$d\""
}
make_keys ed25519-openssh "$(ssh_key '-t ed25519')"
make_keys rsa2048-openssh "$(ssh_key '-t rsa -b 2048')"
make_keys p256-sec1 "openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null"
ed=$cache/ed25519-openssh-x$count.pem rsa=$cache/rsa2048-openssh-x$count.pem p256=$cache/p256-sec1-x$count.pem
for f in "$ed" "$rsa" "$p256"; do
  [ "$(grep -c 'BEGIN .*PRIVATE KEY' "$f")" -eq $count ] || { echo "bad key file $f"; exit 1; }
done

. "$(dirname "$0")/lib.sh"
bench_need_python keyimport-ec
set -- $(measure "$runs" /dev/null "$bin/keyimport" "$rsa" -- /dev/null "$bin/keyimport" "$ed" \
  -- /dev/null "$bin/keyimport" "$p256")
rsa_median=$1 ed_median=$4 p256_median=$7
rate() { awk "BEGIN { printf \"%d\", $count / $1 }"; }
echo "keyimport-ec: $count keys each, median of $runs runs:" \
  "RSA 2048 (OpenSSH) $(rate "$rsa_median") keys/s (${rsa_median}s);" \
  "Ed25519 (OpenSSH) $(rate "$ed_median") keys/s (${ed_median}s);" \
  "P-256 (SEC 1) $(rate "$p256_median") keys/s (${p256_median}s)"
echo "keyimport-ec: rate ratio to RSA: Ed25519 $(awk "BEGIN { printf \"%.2f\", $rsa_median / $ed_median }")" \
  "(goal 0.5 or more), P-256 $(awk "BEGIN { printf \"%.2f\", $rsa_median / $p256_median }")"
