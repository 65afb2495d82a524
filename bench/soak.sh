#!/usr/bin/env bash
# The soak: one service process (release build, first-generation configuration on loopback) for
# DURATION, fed by the DHS simulator at a realistic rate in the first half and a high rate in the
# second, against an endpoint that cycles through healthy, refusing, 500, slow and resetting,
# with a step of the wall clock in the middle (libfaketime; the monotonic clock is left alone).
# It prints, every sample interval, resident memory, descriptors, threads, probe success and the
# running counts, and at the end every datagram accounted for:
#   sent        by the simulator, both halves
#   kernel      dropped at the socket's receive buffer (udp_receive_dropped_total; /proc/net/udp
#               for comparison), never read
#   received    udp_receive_count success / error
#   decoded     datagram_total: pd0c and md0c ok/nok; wrong size ("unknown" nok)
#   documents   http_send_count by status (418: no answer), against the decoded datagrams
#   log         bytes, warning/error lines, and throttle summaries the service wrote
# The traffic stops 10 s before the end while the endpoint is healthy, so that queued documents
# drain; the counts are read then, before the service is stopped.
#
# Endpoint phases, each of one fifth of the cycle (-c), in this order:
#   healthy   204 at once (korvane_hostile_sink --mode ok)
#   refusing  nothing listens: each PUT fails without an answer (418)
#   error     500 (korvane_hostile_sink --mode error)
#   slow      204 after 3 s, beyond the sender's 1-second limit (korvane-status-sink --delay 3s):
#             one document a second leaves, the queue fills, the receive side waits and the
#             kernel drops what does not fit the socket's buffer
#   reset     the connection is reset once the request is read (korvane_hostile_sink --mode reset)
#
#   bench/soak.sh [-c CYCLE] [-r HIGH_RATE] [-s STEP] [-i SAMPLE] [-p BASE_PORT] [-b BUILD_DIR]
#                 [-B] [-x COMMAND] DURATION
#   DURATION, CYCLE, SAMPLE: seconds, or with s/m/h (5m). CYCLE: one round of the five endpoint
#   phases (100s); -r: PD0C per second in the second half (2000); the first half sends PD0C 1/s
#   and MD0C 0.2/s as a DHS does, plus one wrong size in ten; -s: the wall-clock step in seconds
#   (-3600: back an hour); -i: seconds between samples (a tenth of DURATION, at least 10);
#   -x: a command run alongside for the whole soak (e.g. stalled HTTP clients), with
#   SOAK_SERVICE_PORT and SOAK_METRICS_PORT in its environment, ended at the end by its id;
#   -B: do not build (by default the release preset's targets are brought up to date).
# Needs libfaketime (apt install libfaketime) and curl. Loopback only; ends within DURATION plus
# a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

seconds_of() {  # 300, 300s, 5m, 1h
  case "$1" in
    *h) echo $((${1%h} * 3600)) ;;
    *m) echo $((${1%m} * 60)) ;;
    *s) echo "${1%s}" ;;
    *) echo "$1" ;;
  esac
}

cycle=100
high_rate=2000
step=-3600
sample=""
base_port=27500
build_dir=build/release
build=1
extra=""
while getopts "c:r:s:i:p:b:Bx:h" opt; do
  case "$opt" in
    c) cycle=$(seconds_of "$OPTARG") ;;
    r) high_rate="$OPTARG" ;;
    s) step="$OPTARG" ;;
    i) sample=$(seconds_of "$OPTARG") ;;
    p) base_port="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    B) build=0 ;;
    x) extra="$OPTARG" ;;
    *) awk 'NR > 1 && /^#/ {print; next} NR > 1 {exit}' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 1 ]; then
  awk 'NR > 1 && /^#/ {print; next} NR > 1 {exit}' "$0"
  exit 2
fi
duration=$(seconds_of "$1")
drain=10
if [ "$duration" -lt 40 ]; then
  echo "DURATION must be at least 40 s" >&2
  exit 2
fi
[ -n "$sample" ] || sample=$((duration / 10 < 10 ? 10 : duration / 10))
phase_len=$((cycle / 5 < 1 ? 1 : cycle / 5))
half=$(((duration - drain) / 2))

faketime_lib=""
for f in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  [ -f "$f" ] && faketime_lib=$f && break
done
if [ -z "$faketime_lib" ]; then
  echo "libfaketime is missing (apt install libfaketime)" >&2
  exit 1
fi

endpoint_port=$base_port
service_port=$((base_port + 1))
metrics_port=$((base_port + 2))
dhs_port=$((base_port + 3))
coce_port=$((base_port + 4))

build_targets "$build_dir" korvane korvane-dhs-sim korvane-status-sink korvane_hostile_sink
korvane_bin="$build_dir/src/app/korvane"
sim_bin="$build_dir/tools/korvane-dhs-sim"
sink_bin="$build_dir/tools/korvane-status-sink"
hostile_bin="$build_dir/bench/korvane_hostile_sink"
require_binaries "$korvane_bin" "$sim_bin" "$sink_bin" "$hostile_bin"
require_free_ports tcp "$endpoint_port" "$service_port" "$metrics_port"
require_free_ports udp "$dhs_port" "$coce_port"

work=$(mktemp -d /tmp/korvane-soak.XXXXXX)
trap 'bench_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
write_korvane_config "$work/korvane.yml" "$work" "$service_port" "$metrics_port" "$dhs_port" \
  "$coce_port" "http://127.0.0.1:$endpoint_port/api/v1/devicestatus"

scrape() {
  if curl -s --max-time 5 -o "$work/metrics.new" "http://127.0.0.1:$metrics_port/metrics"; then
    mv "$work/metrics.new" "$work/metrics"
    return 0
  fi
  return 1
}

# The endpoint of one phase on endpoint_port; endpoint_pid is empty while nothing listens.
endpoint_pid=""
stop_endpoint() {
  if [ -n "$endpoint_pid" ]; then
    kill -TERM "$endpoint_pid" 2>/dev/null || true
    wait "$endpoint_pid" 2>/dev/null || true
    forget "$endpoint_pid"
    endpoint_pid=""
  fi
}
start_endpoint() {  # phase
  stop_endpoint
  case "$1" in
    healthy) "$hostile_bin" --listen "127.0.0.1:$endpoint_port" --mode ok 2>>"$work/endpoint.err" & ;;
    error) "$hostile_bin" --listen "127.0.0.1:$endpoint_port" --mode error 2>>"$work/endpoint.err" & ;;
    reset) "$hostile_bin" --listen "127.0.0.1:$endpoint_port" --mode reset 2>>"$work/endpoint.err" & ;;
    slow) "$sink_bin" --listen "127.0.0.1:$endpoint_port" --status 204 --delay 3s --quiet \
      >/dev/null 2>>"$work/endpoint.err" & ;;
    refusing) return 0 ;;
  esac
  endpoint_pid=$!
  pids+=("$endpoint_pid")
  local _
  for _ in $(seq 50); do tcp_listening "$endpoint_port" && break; sleep 0.1; done
}
phases=(healthy refusing error slow reset)

echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?'): soak of ${duration}s;" \
  "PD0C 1/s then ${high_rate}/s from ${half}s; endpoint cycle ${cycle}s" \
  "(${phases[*]}, ${phase_len}s each); wall clock ${step}s at ${half}s; $(nproc) cores"

echo "+0" >"$work/faketime"
start_endpoint healthy
phase_name=healthy
export LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1
start_korvane "$korvane_bin" "$work/korvane.yml" "$service_port" "$coce_port" "$work/korvane.out"
unset LD_PRELOAD FAKETIME_TIMESTAMP_FILE FAKETIME_NO_CACHE FAKETIME_DONT_FAKE_MONOTONIC
pid=$korvane_pid

if [ -n "$extra" ]; then
  SOAK_SERVICE_PORT=$service_port SOAK_METRICS_PORT=$metrics_port bash -c "$extra" \
    >"$work/extra.out" 2>&1 &
  pids+=("$!")
fi

"$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed 1 \
  --pd0c-rate 1/s --md0c-rate 0.2/s --bad-size 10 --duration "${half}s" 2>"$work/sim1.err" &
sim=$!
pids+=("$sim")
sim2=""

probes_ok=0
probes=0
rss_max=0
fds_max=0
threads_max=0
stepped=0
start=$SECONDS
next_sample=$sample
printf '%6s %7s %4s %7s %9s %9s %8s %8s %9s %s\n' t rss_MiB fds threads probes decoded kernel \
  wrong_sz documents endpoint
while :; do
  now=$((SECONDS - start))
  [ "$now" -ge "$duration" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "THE SERVICE ENDED at ${now}s; its last lines:"
    tail -n 5 "$work/korvane.out" | sed 's/^/    /'
    exit 1
  fi
  # The endpoint phase of this second; healthy while the queues drain at the end.
  want=${phases[$(((now / phase_len) % 5))]}
  [ "$now" -ge $((duration - drain)) ] && want=healthy
  if [ "$want" != "$phase_name" ]; then
    start_endpoint "$want"
    phase_name=$want
  fi
  if [ "$stepped" -eq 0 ] && [ "$now" -ge "$half" ]; then
    echo "$step" >"$work/faketime"
    stepped=1
    wait "$sim" || true
    forget "$sim"
    "$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed 2 \
      --pd0c-rate "${high_rate}/s" --md0c-rate 20/s --bad-size 50 \
      --duration "$((duration - drain - half))s" 2>"$work/sim2.err" &
    sim2=$!
    pids+=("$sim2")
    echo "-- ${now}s: wall clock stepped by ${step}s; PD0C now ${high_rate}/s"
  fi

  probes=$((probes + 2))
  for path in readyz livez; do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 \
      "http://127.0.0.1:$service_port/$path" || true)
    [ "$code" = 200 ] && probes_ok=$((probes_ok + 1))
  done
  rss=$(status_kib "$pid" VmRSS)
  fds=$(open_fds "$pid")
  threads=$(status_kib "$pid" Threads)
  [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  [ "$fds" -gt "$fds_max" ] && fds_max=$fds
  [ "$threads" -gt "$threads_max" ] && threads_max=$threads

  if [ "$now" -ge "$next_sample" ]; then
    next_sample=$((next_sample + sample))
    probes=$((probes + 1))
    if scrape; then probes_ok=$((probes_ok + 1)); fi
    decoded=$(($(metric datagram_total 'datagram="(pd0c|md0c)"')))
    printf '%6s %7.1f %4s %7s %9s %9s %8s %8s %9s %s\n' "${now}s" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" \
      "$fds" "$threads" "$probes_ok/$probes" "$decoded" \
      "$(metric udp_receive_dropped_total '')" "$(metric datagram_total 'datagram="unknown"')" \
      "$(metric http_send_count 'method="PUT"')" "$phase_name"
  fi
  sleep 1
done
[ -n "$sim2" ] && { wait "$sim2" || true; forget "$sim2"; }

scrape || echo "the last scrape failed"
proc_drops=$(udp_drops "$coce_port")
log_bytes=$(stat -c %s "$work/korvane.out")
warnings=$(grep -c -E 'level=(warning|error)' "$work/korvane.out" || true)
summaries=$(grep -c 'msg="suppressed ' "$work/korvane.out" || true)
last_stamp=$(tail -n 1 "$work/korvane.out" | sed -n 's/^time="\{0,1\}\([^" ]*\).*/\1/p')

stop_at=$(date +%s%N)
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
forget "$pid"
stop_ms=$((($(date +%s%N) - stop_at) / 1000000))
stop_endpoint

sent1=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim1.err")
sent2=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim2.err" 2>/dev/null)
sent=$((${sent1:-0} + ${sent2:-0}))
kernel=$(metric udp_receive_dropped_total '')
read_datagram_counts
failed=$(metric http_send_count 'method="PUT".*status="418"')

echo
printf 'process: peak resident %.1f MiB (VmRSS max), up to %s descriptors, up to %s threads\n' \
  "$(awk -v k="$rss_max" 'BEGIN {print k / 1024}')" "$fds_max" "$threads_max"
printf 'probes: %s of %s answered 200 (readyz, livez each second; /metrics each sample)\n' \
  "$probes_ok" "$probes"
printf 'sent %s (%s realistic [%s], %s high [%s])\n' "$sent" "${sent1:-?}" \
  "$(sed -n 's/.*datagrams sent[^[]*\[\([^]]*\)\].*/\1/p' "$work/sim1.err")" "${sent2:-?}" \
  "$(sed -n 's/.*datagrams sent[^[]*\[\([^]]*\)\].*/\1/p' "$work/sim2.err" 2>/dev/null)"
printf 'kernel dropped %s (/proc/net/udp: %s); received %s (errors %s); unaccounted %s\n' \
  "$kernel" "$proc_drops" "$rx_ok" "$rx_err" "$((sent - kernel - rx_ok))"
printf 'decoded: pd0c %s ok %s nok, md0c %s ok %s nok; dropped by size %s; received, not decoded %s\n' \
  "$pd0c_ok" "$pd0c_nok" "$md0c_ok" "$md0c_nok" "$unknown" "$((rx_ok - decoded))"
printf 'documents: %s from decoded datagrams; %s PUT {%s}; failed without answer %s; not PUT %s\n' \
  "$((pd0c_ok + md0c_ok))" "$puts" "$by_status" "$failed" "$((pd0c_ok + md0c_ok - puts))"
printf 'log: %s bytes, %s warning/error lines, %s of them throttle summaries; last line stamped %s\n' \
  "$log_bytes" "$warnings" "$summaries" "${last_stamp:-?}"
printf 'shutdown: status %s in %s ms\n' "$status" "$stop_ms"
