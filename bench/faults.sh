#!/usr/bin/env bash
# The fault bench: runs the service (release build, first-generation configuration on
# loopback) through a bad day, one phase at a time, each for a bounded time with a fresh
# process, and prints for each phase its resident memory over time and every datagram and
# document accounted for, read from the service's /metrics and the kernel:
#   sent        by the simulator, per kind
#   kernel      dropped at the socket's receive buffer (/proc/net/udp), never read; what is
#               neither dropped nor received still waits in the socket
#   received    udp_receive_count (success / error / timeout)
#   decoded     datagram_total: pd0c and md0c ok/nok, wrong sizes ("unknown" nok); what was
#               received and not decoded waits in the pipeline's queues
#   documents   http_send_count per status (418: no answer), against the decoded datagrams
# The counts are read three seconds after the last datagram, before the service is stopped.
#   log         bytes and warning/error lines the service wrote to standard output (info level,
#               the same lines as its log file, which rotates)
#   shutdown    exit status and time from SIGTERM to exit
#
# Phases (all by default, or those named):
#   huge     the endpoint answers 200 with a 4 GiB body, streamed as fast as it is read
#   slow     the endpoint answers 200 and then sends its body one byte every 100 ms
#   cut      the endpoint answers 200 and closes after ten bytes of a 1000-byte body
#   reset    the endpoint resets the connection without an answer
#   error    the endpoint answers 500
#   refused  nothing listens at the endpoint
#   flood    a normal endpoint (204), and PD0C at 8000/s with MD0C, wrong sizes (every 2nd) and
#            3000-byte datagrams (every 4th good one) on top
#
#   bench/faults.sh [-d SECONDS] [-r PD0C_RATE] [-p BASE_PORT] [-b BUILD_DIR] [-B] [PHASE...]
#   -d: length of each phase (10); -r: PD0C per second in the endpoint phases (100)
#   -B: do not build (by default the release preset's targets are brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

duration=10
rate=100
base_port=27400
build_dir=build/release
build=1
while getopts "d:r:p:b:Bh" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    r) rate="$OPTARG" ;;
    p) base_port="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    B) build=0 ;;
    *) awk 'NR > 1 && /^#/ {print; next} NR > 1 {exit}' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(huge slow cut reset error refused flood)

endpoint_port=$base_port
service_port=$((base_port + 1))
metrics_port=$((base_port + 2))
dhs_port=$((base_port + 3))
coce_port=$((base_port + 4))

build_targets "$build_dir" korvane korvane-dhs-sim korvane_hostile_sink
korvane_bin="$build_dir/src/app/korvane"
sim_bin="$build_dir/tools/korvane-dhs-sim"
hostile_bin="$build_dir/bench/korvane_hostile_sink"
require_binaries "$korvane_bin" "$sim_bin" "$hostile_bin"
require_free_ports tcp "$endpoint_port" "$service_port" "$metrics_port"
require_free_ports udp "$dhs_port" "$coce_port"

work=$(mktemp -d /tmp/korvane-faults.XXXXXX)
trap 'bench_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
write_korvane_config "$work/korvane.yml" "$work" "$service_port" "$metrics_port" "$dhs_port" \
  "$coce_port" "http://127.0.0.1:$endpoint_port/api/v1/devicestatus"


echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?'): fault bench," \
  "${duration}s per phase, PD0C at ${rate}/s against the endpoint; $(nproc) cores"

for phase in "${phases[@]}"; do
  sim_args=(--pd0c-rate "$rate/s" --md0c-rate 1/s)
  mode=""
  case "$phase" in
    huge) mode=huge; expect="resident memory flat; each PUT counts as answered (200)" ;;
    slow) mode=slow; expect="a slow body after the status line counts as answered (200)" ;;
    cut) mode=cut; expect="a body cut after the status line counts as answered (200)" ;;
    reset) mode=reset; expect="each PUT counted as sent without an answer (418), nothing else lost" ;;
    error) mode=error; expect="each PUT counted under 500" ;;
    refused) expect="each PUT counted as sent without an answer (418)" ;;
    flood)
      mode=ok
      sim_args=(--pd0c-rate 8000/s --md0c-rate 50/s --bad-size 2 --oversize 4)
      expect="every datagram accounted for; 3000-byte datagrams not counted as 2048; log volume bounded"
      ;;
    *) echo "unknown phase $phase" >&2; exit 2 ;;
  esac
  echo
  echo "== $phase: $expect"

  if [ -n "$mode" ]; then
    "$hostile_bin" --listen "127.0.0.1:$endpoint_port" --mode "$mode" 2>"$work/endpoint.err" &
    endpoint_pid=$!
    pids+=("$endpoint_pid")
    for _ in $(seq 50); do tcp_listening "$endpoint_port" && break; sleep 0.1; done
  else
    endpoint_pid=""
    require_free_ports tcp "$endpoint_port"
  fi
  rm -f "$work/log/korvane.log"*
  start_korvane "$korvane_bin" "$work/korvane.yml" "$service_port" "$coce_port" "$work/korvane.out"
  pid=$korvane_pid
  log0=$(stat -c %s "$work/korvane.out")

  "$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed 7 "${sim_args[@]}" \
    --duration "${duration}s" 2>"$work/sim.err" &
  sim=$!
  pids+=("$sim")
  # Resident memory once a second while the datagrams come, and a few seconds after.
  samples=""
  fds_max=0
  for t in $(seq $((duration + 3))); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
    samples+=" $(awk -v k="$(status_kib "$pid" VmRSS)" 'BEGIN {printf "%.1f", k / 1024}')"
    fds=$(open_fds "$pid")
    [ "$fds" -gt "$fds_max" ] && fds_max=$fds
  done
  wait "$sim" || true
  forget "$sim"
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    forget "$pid"
    printf '  resident MiB each second:%s\n' "$samples"
    printf '  THE SERVICE ENDED during the phase, exit status %s; its last lines:\n' "$status"
    tail -n 5 "$work/korvane.out" | sed 's/^/    /'
    if [ -n "$endpoint_pid" ]; then
      kill -TERM "$endpoint_pid" 2>/dev/null || true
      wait "$endpoint_pid" 2>/dev/null || true
      forget "$endpoint_pid"
    fi
    continue
  fi

  curl -s --max-time 5 "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics" || true
  drops=$(udp_drops "$coce_port")
  hwm=$(awk -v k="$(status_kib "$pid" VmHWM)" 'BEGIN {printf "%.1f", k / 1024}')
  threads=$(status_kib "$pid" Threads)
  log1=$(stat -c %s "$work/korvane.out")
  warnings=$(tail -c +"$((log0 + 1))" "$work/korvane.out" | grep -c -E 'level=(warn|error)' || true)

  stop_at=$(date +%s%N)
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  forget "$pid"
  stop_ms=$((($(date +%s%N) - stop_at) / 1000000))
  if [ -n "$endpoint_pid" ]; then
    kill -TERM "$endpoint_pid" 2>/dev/null || true
    wait "$endpoint_pid" 2>/dev/null || true
    forget "$endpoint_pid"
  fi

  sent=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim.err")
  kinds=$(sed -n 's/.*datagrams sent[^[]*\[\([^]]*\)\].*/\1/p' "$work/sim.err")
  read_datagram_counts
  rx_timeout=$(metric udp_receive_count 'result="timeout"')

  printf '  resident MiB each second:%s; peak (VmHWM) %s MiB; %s threads, up to %s descriptors\n' \
    "$samples" "$hwm" "$threads" "$fds_max"
  printf '  sent %s [%s]\n' "${sent:-?}" "$kinds"
  printf '  kernel dropped %s; received %s (errors %s, timeouts %s); still in the socket %s\n' \
    "$drops" "$rx_ok" "$rx_err" "$rx_timeout" "$((${sent:-0} - drops - rx_ok))"
  printf '  decoded: pd0c %s ok %s nok, md0c %s ok %s nok, wrong size %s; read, not decoded %s\n' \
    "$pd0c_ok" "$pd0c_nok" "$md0c_ok" "$md0c_nok" "$unknown" "$((rx_ok - decoded))"
  printf '  documents: %s from decoded datagrams, %s PUT by status {%s}, not PUT yet %s\n' \
    "$((pd0c_ok + md0c_ok))" "$puts" "$by_status" "$((pd0c_ok + md0c_ok - puts))"
  printf '  log: %s bytes, %s warning/error lines on stdout; shutdown: status %s in %s ms\n' \
    "$((log1 - log0))" "$warnings" "$status" "$stop_ms"
  if [ -s "$work/endpoint.err" ] && [ -n "$endpoint_pid" ]; then
    printf '  endpoint: %s\n' "$(tail -n 1 "$work/endpoint.err" | sed 's/^hostile-sink: //')"
  fi
done
