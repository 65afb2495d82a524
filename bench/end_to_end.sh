#!/usr/bin/env bash
# Measures the whole first-generation path on loopback: DHS simulator → korvane → status sink.
# Prints documents per second end to end, CPU time per document and resident memory of the
# service idle and under load. Needs a release build (scripts/build release). For the service
# side by side with the floor of its work, see bench/compare.sh; under faults, bench/faults.sh.
#   bench/end_to_end.sh [pd0c-rate-per-second] [seconds] [outbox]
# With "outbox" the service keeps an outbox (in the temporary directory); the endpoint is healthy,
# so its cost is that of the relay alone and the outbox's directory should stay empty.
set -euo pipefail
cd "$(dirname "$0")/.."
rate="${1:-2000}"
seconds="${2:-10}"
with_outbox="${3:-}"
bin=build/release
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/k.yml" <<YAML
logging: {stdout_level: error}
service: {port: 18080}
chainmonitoring: {service: korvane, spool_directory: $work, flush_interval: 5s}
metrics: {chainmonitoring: true, prometheus: {enabled: true, port: 19464}}
dhs: {address: 127.0.0.1, port: 17299, timeout_in_seconds: 10, request_interval_in_seconds: 5}
out_endpoint: http://127.0.0.1:18090/status
coce: {port: 17298}
YAML
[ "$with_outbox" = outbox ] && echo "outbox: {directory: $work/outbox}" >>"$work/k.yml"

"$bin/tools/korvane-status-sink" --listen 127.0.0.1:18090 --quiet --status 204 >"$work/docs" &
KAVU_RSU_NR=bench KAVU_RSU_TYPE=zeph KAVU_RSU_ZRT_TYPE=zeph23m \
  "$bin/src/app/korvane" -config "$work/k.yml" >"$work/korvane.out" 2>&1 &
korvane=$!
sleep 2

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$korvane/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$korvane/stat"; }
idle_rss=$(rss_kb)

before_docs=$(wc -l <"$work/docs")
before_cpu=$(cpu_ticks)
"$bin/tools/korvane-dhs-sim" --generation 1 --target 127.0.0.1:17298 --listen none --quiet \
  --pd0c-rate "$rate/s" --md0c-rate 0 --duration "${seconds}s" 2>/dev/null &
sim=$!
sleep "$((seconds > 1 ? seconds - 1 : 1))"
load_rss=$(rss_kb)
wait "$sim" 2>/dev/null || true
sleep 1
after_docs=$(wc -l <"$work/docs")
after_cpu=$(cpu_ticks)

docs=$((after_docs - before_docs))
ticks=$((after_cpu - before_cpu))
hz=$(getconf CLK_TCK)
echo "offered:            $rate PD0C/s for ${seconds}s"
echo "documents received: $docs ($((docs / seconds))/s end to end)"
awk -v t="$ticks" -v hz="$hz" -v d="$docs" 'BEGIN {
  printf "service CPU:        %.2f s, %.1f us per document\n", t / hz, (d ? t / hz / d * 1e6 : 0) }'
echo "resident memory:    ${idle_rss} KiB idle, ${load_rss} KiB under load"
if [ "$with_outbox" = outbox ]; then
  echo "outbox on disk:     $(find "$work/outbox" -type f -printf "%s\n" 2>/dev/null | awk "{s += \$1} END {print s + 0}") bytes in files after the run"
fi
