#!/bin/bash
# MD5 of one 64 MiB file by Md5OfFile and by `openssl dgst -md5`, side by side in one run on one core.
# Usage: bench/md5_vs_openssl.sh [build dir with -DFLASHDESK_BENCH=ON, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
bin=$dir/bench/bench_crypto
[[ -x $bin ]] || { echo "build $bin first (cmake -DFLASHDESK_BENCH=ON -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
file=$(mktemp /tmp/flashdesk-md5-XXXXXX)
trap 'rm -f "$file"' EXIT
head -c $((64 * 1024 * 1024)) /dev/urandom >"$file"
core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
json=$(FLASHDESK_BENCH_MD5_FILE=$file taskset -c "$core" "$bin" \
  --benchmark_filter='BM_Md5OfFile|BM_OpensslDgstMd5' --benchmark_format=json 2>/dev/null)
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["bytes_per_second"] / 1e6 for b in json.loads(sys.argv[1])["benchmarks"]}
ours, ref = runs["BM_Md5OfFile"], runs["BM_OpensslDgstMd5"]
print(f"Md5OfFile:          {ours:8.1f} MB/s")
print(f"openssl dgst -md5:  {ref:8.1f} MB/s")
print(f"ratio:              {ours / ref:8.2f} (required >= 0.50)")
PY
