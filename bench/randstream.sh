#!/bin/sh
# Throughput of kestrin-randstream beside /dev/urandom: 1 GiB each
# (BENCH_SIZE_MB to change), best of three runs taking turns.
set -eu
bin=$1
mb=${BENCH_SIZE_MB:-1024}
bytes=$((mb * 1024 * 1024))

. "$(dirname "$0")/lib.sh"
bench_need_python randstream
set -- $(measure 3 /dev/null sh -c "$bin/kestrin-randstream 4711 | head -c $bytes" -- \
  /dev/null head -c $bytes /dev/urandom)
ours=$2
theirs=$5
python3 -c "
mb = $mb * 1048576 / 1e6
print(f'kestrin-randstream: {mb / $ours:8.1f} MB/s')
print(f'/dev/urandom:       {mb / $theirs:8.1f} MB/s')"
