#!/bin/sh
# Throughput of kestrin-randstream beside /dev/urandom: 1 GiB each
# (BENCH_SIZE_MB to change), best of three.
set -eu
bin=$1
mb=${BENCH_SIZE_MB:-1024}
bytes=$((mb * 1024 * 1024))

best() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
cmd = sys.argv[1]
times = []
for _ in range(3):
    t = time.perf_counter()
    subprocess.run(["sh", "-c", cmd], check=False)
    times.append(time.perf_counter() - t)
print(min(times))
PY
}

ours=$(best "$bin/kestrin-randstream 4711 | head -c $bytes > /dev/null")
theirs=$(best "head -c $bytes /dev/urandom > /dev/null")
python3 -c "
mb = $mb * 1048576 / 1e6
print(f'kestrin-randstream: {mb / $ours:8.1f} MB/s')
print(f'/dev/urandom:       {mb / $theirs:8.1f} MB/s')"
