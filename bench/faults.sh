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
#   outage   (only when named) the service with an outbox, PD0C at 500/s for -O seconds while the
#            endpoint cycles every -c seconds through down (nothing listens), hang (requests
#            read, never answered), unavailable (503) and healthy (204); then healthy until the
#            outbox is empty. Prints, per period, resident memory and what the outbox holds, and
#            at the end every document accounted for: made (decoded), delivered (answered 204 by
#            the endpoint), still kept, dropped by the outbox, and lost (the rest; a negative
#            figure counts documents delivered twice)
#   full, deleted, readonly, second
#            (only when named; root, or sudo, for the tmpfs) the service with an outbox, PD0C at
#            -r/s for -d seconds while the endpoint answers 503, then healthy until the outbox is
#            empty; the outbox is tried again every 2 s. full: the outbox on a 1 MiB tmpfs.
#            deleted: the outbox directory removed half-way. readonly: the outbox's tmpfs
#            remounted read-only for the first half. second: a second service started on the same
#            directory (its exit status and message printed). Prints datagrams sent, read,
#            decoded, documents delivered (answered 204), dropped by the outbox by reason, still
#            kept, and unaccounted (made - delivered - dropped - kept: must be 0)
#
#   bench/faults.sh [-d SECONDS] [-r PD0C_RATE] [-O SECONDS] [-c SECONDS] [-m BYTES]
#                   [-p BASE_PORT] [-b BUILD_DIR] [-B] [PHASE...]
#   -d: length of each phase (10); -r: PD0C per second in the endpoint phases (100)
#   -O: length of the outage phase (600); -c: period of each endpoint state in it (30)
#   -m: the outbox's max_bytes in the outage phase (256 MiB: a PD0C document takes some 3 KB, so
#       three periods of 30 s without delivery at 500/s keep about 135 MB)
#   -B: do not build (by default the release preset's targets are brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

duration=10
rate=100
outage_duration=600
cycle=30
outbox_cap=$((256 * 1024 * 1024))
base_port=27400
build_dir=build/release
build=1
while getopts "d:r:O:c:m:p:b:Bh" opt; do
  case "$opt" in
    d) duration="$OPTARG" ;;
    r) rate="$OPTARG" ;;
    O) outage_duration="$OPTARG" ;;
    c) cycle="$OPTARG" ;;
    m) outbox_cap="$OPTARG" ;;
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
mounted=()
unmount_all() { local m; for m in "${mounted[@]}"; do as_root umount -l "$m" || true; done; }
trap 'bench_cleanup; unmount_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
write_korvane_config "$work/korvane.yml" "$work" "$service_port" "$metrics_port" "$dhs_port" \
  "$coce_port" "http://127.0.0.1:$endpoint_port/api/v1/devicestatus"

{ cat "$work/korvane.yml"; echo "outbox: {directory: $work/outbox, max_bytes: $outbox_cap}"; } >"$work/outbox.yml"

# Starts the endpoint in a mode and waits until it listens; sets endpoint_pid.
start_endpoint() {  # mode
  "$hostile_bin" --listen "127.0.0.1:$endpoint_port" --mode "$1" 2>"$work/endpoint.err" &
  endpoint_pid=$!
  pids+=("$endpoint_pid")
  for _ in $(seq 50); do tcp_listening "$endpoint_port" && break; sleep 0.1; done
}
# Stops the endpoint started last; sets endpoint_requests to the requests it read.
stop_endpoint() {
  endpoint_requests=0
  [ -n "${endpoint_pid:-}" ] || return 0
  kill -TERM "$endpoint_pid" 2>/dev/null || true
  wait "$endpoint_pid" 2>/dev/null || true
  forget "$endpoint_pid"
  endpoint_pid=""
  endpoint_requests=$(sed -n 's/.* connections, \([0-9]*\) requests.*/\1/p' "$work/endpoint.err")
  endpoint_requests=${endpoint_requests:-0}
}
scrape() { curl -s --max-time 5 "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics" || true; }
mib() { awk -v k="$(status_kib "$1" "$2")" 'BEGIN {printf "%.1f", k / 1024}'; }

# Stops the service, setting the caller's status to its exit status, and the endpoint, adding
# the requests it read to the caller's delivered.
stop_service_and_endpoint() {  # pid
  kill -TERM "$1"
  status=0
  wait "$1" || status=$?
  forget "$1"
  stop_endpoint
  delivered=$((delivered + endpoint_requests))
}

# Scrapes once a second until the outbox has been empty for three seconds, or for at most
# SECONDS; sets waited to the seconds it took.
drain_outbox() {  # seconds
  local empty=0
  waited=0
  while [ "$waited" -lt "$1" ] && [ "$empty" -lt 3 ]; do
    sleep 1
    waited=$((waited + 1))
    scrape
    if [ "$(metric outbox_documents '')" = 0 ]; then empty=$((empty + 1)); else empty=0; fi
  done
  scrape
}

# A disk fault under the outbox (see the top of this file).
run_disk() {  # full|deleted|readonly|second
  local scenario=$1 outbox="$work/outbox" disk="$work/disk"
  echo
  echo "== $scenario: ${duration}s at $rate PD0C/s, the endpoint answering 503, then healthy;" \
    "every document delivered or counted, receiving never stops"
  rm -rf "$outbox" "$work/log/korvane.log"*
  if [ "$scenario" = full ] || [ "$scenario" = readonly ]; then
    mkdir -p "$disk"
    as_root mount -t tmpfs -o size=1m tmpfs "$disk"
    mounted+=("$disk")
    outbox="$disk/outbox"
  fi
  { cat "$work/korvane.yml"
    echo "outbox: {directory: $outbox, reopen_interval_in_seconds: 2}"; } >"$work/disk.yml"
  start_endpoint ok
  start_korvane "$korvane_bin" "$work/disk.yml" "$service_port" "$coce_port" "$work/korvane.out"
  local pid=$korvane_pid delivered=0 half=$((duration / 2))
  if [ "$scenario" = second ]; then
    write_korvane_config "$work/second.yml" "$work/second" "$((base_port + 5))" \
      "$((base_port + 6))" "$((base_port + 7))" "$((base_port + 8))" \
      "http://127.0.0.1:$endpoint_port/api/v1/devicestatus"
    echo "outbox: {directory: $outbox}" >>"$work/second.yml"
    local second_status=0
    KAVU_RSU_NR=94-85-0501-002 KAVU_RSU_TYPE=zeph KAVU_RSU_ZRT_TYPE=ZEPH23M \
      timeout 10 "$korvane_bin" -config "$work/second.yml" >"$work/second.out" 2>&1 ||
      second_status=$?
    printf '  second instance: exit status %s: %s\n' "$second_status" \
      "$(grep -m1 -E 'level=(fatal|error)' "$work/second.out" || tail -n 1 "$work/second.out")"
  fi
  [ "$scenario" = readonly ] && as_root mount -o remount,ro "$disk"
  stop_endpoint
  delivered=$endpoint_requests
  start_endpoint unavailable
  "$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed 7 --pd0c-rate "$rate/s" \
    --duration "${duration}s" 2>"$work/sim.err" &
  local sim=$!
  pids+=("$sim")
  sleep "$half"
  case "$scenario" in
    deleted) rm -rf "$outbox" ;;
    readonly) as_root mount -o remount,rw "$disk" ;;
  esac
  wait "$sim" || true
  forget "$sim"
  scrape
  printf '  after the outage: outbox %s documents, %s bytes on disk by the metrics, %s really\n' \
    "$(metric outbox_documents '')" "$(metric outbox_bytes '')" \
    "$(find "$outbox" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')"
  stop_endpoint
  start_endpoint ok
  drain_outbox 120
  local drops
  drops=$(udp_drops "$coce_port")
  local status
  stop_service_and_endpoint "$pid"
  if [ "$scenario" = full ] || [ "$scenario" = readonly ]; then
    as_root umount "$disk"
    mounted=()
  fi
  sent=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim.err")
  read_datagram_counts
  local made=$((pd0c_ok + md0c_ok)) kept dropped
  kept=$(metric outbox_documents '')
  dropped=$(metric outbox_dropped_total '')
  printf '  datagrams: sent %s, kernel dropped %s, read %s, decoded %s\n' "${sent:-?}" "$drops" \
    "$rx_ok" "$decoded"
  printf '  documents: made %s, delivered %s, dropped %s (cap %s, corrupt %s, io %s), kept %s,' \
    "$made" "$delivered" "$dropped" "$(metric outbox_dropped_total 'cap')" \
    "$(metric outbox_dropped_total 'corrupt')" "$(metric outbox_dropped_total 'io')" "$kept"
  printf ' unaccounted %s\n' "$((made - delivered - dropped - kept))"
  printf '  PUTs by status {%s}; drained in %s s; shutdown status %s; log lines:\n' \
    "$by_status" "$waited" "$status"
  grep -E 'outbox|documents again|kept in the outbox' "$work/korvane.out" | sort | uniq -c |
    sed -E 's/time=[^ ]* //; s/^/   /' | head -n 8
}

# The outage phase (see the top of this file).
run_outage() {
  echo
  echo "== outage: ${outage_duration}s at 500 PD0C/s, the endpoint down, hanging, 503 and" \
    "healthy for ${cycle}s each in turn, outbox cap $outbox_cap bytes; nothing lost below the cap," \
    "resident memory flat"
  rm -rf "$work/outbox" "$work/log/korvane.log"*
  start_korvane "$korvane_bin" "$work/outbox.yml" "$service_port" "$coce_port" "$work/korvane.out"
  local pid=$korvane_pid delivered=0 elapsed=0 states=(down hang unavailable ok) i=0 state
  "$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed 7 --pd0c-rate 500/s \
    --md0c-rate 1/s --duration "${outage_duration}s" 2>"$work/sim.err" &
  local sim=$!
  pids+=("$sim")
  while [ "$elapsed" -lt "$outage_duration" ]; do
    state=${states[$((i % 4))]}
    [ "$state" = down ] || start_endpoint "$state"
    sleep "$cycle"
    elapsed=$((elapsed + cycle))
    stop_endpoint
    [ "$state" = ok ] && delivered=$((delivered + endpoint_requests))
    scrape
    printf '  %5ss %-11s resident %s MiB; outbox %s documents, %s bytes; delivered %s\n' \
      "$elapsed" "$state" "$(mib "$pid" VmRSS)" "$(metric outbox_documents '')" \
      "$(metric outbox_bytes '')" "$delivered"
    i=$((i + 1))
  done
  wait "$sim" || true
  forget "$sim"
  # Healthy until the outbox is empty and nothing is left to send (at most 3 minutes).
  start_endpoint ok
  drain_outbox 180
  local drops hwm
  drops=$(udp_drops "$coce_port")
  hwm=$(mib "$pid" VmHWM)
  local status
  stop_service_and_endpoint "$pid"
  sent=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim.err")
  read_datagram_counts
  local made=$((pd0c_ok + md0c_ok)) kept dropped
  kept=$(metric outbox_documents '')
  dropped=$(metric outbox_dropped_total '')
  printf '  drained in %s s; peak resident (VmHWM) %s MiB; shutdown status %s\n' "$waited" \
    "$hwm" "$status"
  printf '  datagrams: sent %s, kernel dropped %s, received %s, decoded %s\n' "${sent:-?}" \
    "$drops" "$rx_ok" "$decoded"
  printf '  documents: made %s, delivered %s, still kept %s, dropped by the outbox %s' \
    "$made" "$delivered" "$kept" "$dropped"
  printf ' (cap %s, corrupt %s, io %s), lost %s\n' "$(metric outbox_dropped_total 'cap')" \
    "$(metric outbox_dropped_total 'corrupt')" "$(metric outbox_dropped_total 'io')" \
    "$((made - delivered - kept - dropped))"
  printf '  PUTs by status {%s}; outbox sent %s\n' "$by_status" "$(metric outbox_sent_total '')"
}

echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?'): fault bench," \
  "${duration}s per phase, PD0C at ${rate}/s against the endpoint; $(nproc) cores"

for phase in "${phases[@]}"; do
  if [ "$phase" = outage ]; then
    run_outage
    continue
  fi
  case "$phase" in
    full | deleted | readonly | second) run_disk "$phase"; continue ;;
  esac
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
