#!/usr/bin/env bash
# Probes and scrapes amid clients that never read their answers or never finish their headers.
# For each scenario a fresh service (first-generation configuration on loopback) is started,
# N bad clients go to its probe port and N to its metrics port, each reconnecting as soon as the
# service ends its connection, and a prober asks /livez and /metrics in turn on fresh
# connections every 50 ms. Printed per scenario and endpoint: the share answered 200 within 1 s
# and the p50/p99 latency from connect to the last byte (bench/stalled_clients.py).
#
#   bench/stalled_clients.sh [-d SECONDS] [-w SECONDS] [-p BASE_PORT] [-b BUILD_DIR] [-B] [SCENARIO...]
#   SCENARIO: pipeline:N or slowheader:N (default: 40, 100 and 1000 of each); with :once appended
#   (pipeline:40:once) the bad clients do not come back once the service has closed them
#   -d: length of each scenario (10); -w: head start of the bad clients before probing begins (1;
#   a server without write time-out needs some 20 s of pipelining to have all its answers stuck)
#   -b: build directory (build/release; build/dev works too)
#   -B: do not build (by default the preset's korvane target is brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

duration=10
warmup=1
base_port=27500
build_dir=build/release
build=1
while getopts "d:w:p:b:Bh" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    w) warmup="$OPTARG" ;;
    p) base_port="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    B) build=0 ;;
    *) awk 'NR > 1 && /^#/ {print; next} NR > 1 {exit}' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(pipeline:40 pipeline:100 pipeline:1000
  slowheader:40 slowheader:100 slowheader:1000)

service_port=$base_port
metrics_port=$((base_port + 1))
dhs_port=$((base_port + 2))
coce_port=$((base_port + 3))
require_free_ports tcp "$service_port" "$metrics_port"
require_free_ports udp "$dhs_port" "$coce_port"

if [ "$build" -eq 1 ]; then
  [ -f "$build_dir/CMakeCache.txt" ] || cmake --preset "$(basename "$build_dir")" >/dev/null
  cmake --build "$build_dir" --target korvane >/dev/null
fi
work="$(mktemp -d)"
trap 'bench_cleanup; rm -rf "$work"' EXIT
write_korvane_config "$work/k.yml" "$work" "$service_port" "$metrics_port" "$dhs_port" \
  "$coce_port" "http://127.0.0.1:1/status"

echo "service: $build_dir/src/app/korvane, ${duration}s per scenario, probes time out after 1 s"
for scenario in "${scenarios[@]}"; do
  IFS=: read -r kind clients once <<<"$scenario"
  once_flag=()
  [ "${once:-}" = once ] && once_flag=(--once)
  start_korvane "$build_dir/src/app/korvane" "$work/k.yml" "$service_port" "$coce_port" \
    "$work/korvane.out"
  echo "$kind, $clients clients${once:+ (not reconnecting)}:"
  python3 bench/stalled_clients.py attack --kind "$kind" --clients "$clients" "${once_flag[@]}" \
    --seconds "$((duration + warmup + 1))" --metrics-port "$metrics_port" \
    "$service_port" "$metrics_port" &
  attacker=$!
  pids+=("$attacker")
  sleep "$warmup"  # the bad clients take every connection first
  python3 bench/stalled_clients.py probe --seconds "$duration" --interval 50 --timeout 1000 \
    "$service_port:/livez" "$metrics_port:/metrics"
  wait "$attacker" || true
  forget "$attacker"
  fds=$(open_fds "$korvane_pid")
  hwm=$(status_kib "$korvane_pid" VmHWM)
  kill -TERM "$korvane_pid"
  wait "$korvane_pid" || true
  forget "$korvane_pid"
  echo "  service: $fds descriptors open at the end, peak resident memory $hwm KiB"
done
