#!/usr/bin/env bash
# Side by side: the service against the floor of its work. Runs, against the same local HTTP
# sink (nginx-light answering 204 on loopback, with its own configuration in a temporary
# directory), first the service (release build, first-generation configuration) and then
# bench/minimal_loop.cpp (one thread: blocking receive, one libcurl PUT of a 2991-byte document),
# each fed PD0C datagrams by the project's simulator at each rate for a bounded time, the runs
# interleaved and repeated. Prints per run and, per rate, the median of the repeats:
#   docs/s     documents per second accepted by the sink (PUT lines answered 204 in its log)
#   loss       1 - documents / datagrams sent; "kernel" is what the socket's receive buffer
#              dropped (/proc/net/udp), "after read" what was lost once the process had read it
#   cpu/doc    utime + stime of the process (/proc/PID/stat) per document, in microseconds
#   rss, hwm   VmRSS idle and near the end of the load, VmHWM after it (/proc/PID/status), MiB
#   threads    Threads of the process under load
# and the ratios service / minimal loop. The simulator and nginx run on the same machine and
# compete for the same cores in both runs; their own CPU is not counted.
#
#   bench/compare.sh [-r "1000 3000 6000 10000"] [-d SECONDS] [-n REPEATS] [-o RESULTS.tsv]
#                    [-p BASE_PORT] [-b BUILD_DIR] [-B]
#   -B: do not build (by default the release preset's targets are brought up to date)
# Needs root or sudo only to install nginx-light when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

rates="1000 3000 6000 10000"
duration=10
repeats=3
results_out=""
base_port=27300
build_dir=build/release
build=1
while getopts "r:d:n:o:p:b:Bh" opt; do
  case "$opt" in
    r) rates="$OPTARG" ;;
    d) duration="$OPTARG" ;;
    n) repeats="$OPTARG" ;;
    o) results_out="$OPTARG" ;;
    p) base_port="$OPTARG" ;;
    b) build_dir="$OPTARG" ;;
    B) build=0 ;;
    *) awk 'NR > 1 && /^#/ {print; next} NR > 1 {exit}' "$0"; exit 2 ;;
  esac
done

sink_port=$base_port
service_port=$((base_port + 1))
metrics_port=$((base_port + 2))
dhs_port=$((base_port + 3))
coce_port=$((base_port + 4))

# nginx-light from Debian; its package would start the system's nginx on port 80, which this
# bench neither needs nor wants, so the install runs with daemons held back (policy-rc.d).
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  echo "installing nginx-light" >&2
  held=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee /usr/sbin/policy-rc.d >/dev/null
    as_root chmod 755 /usr/sbin/policy-rc.d
    held=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    nginx-light >/dev/null || {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      nginx-light >/dev/null
  }
  if [ "$held" -eq 1 ]; then as_root rm -f /usr/sbin/policy-rc.d; fi
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

build_targets "$build_dir" korvane korvane-dhs-sim korvane_minimal_loop
korvane_bin="$build_dir/src/app/korvane"
sim_bin="$build_dir/tools/korvane-dhs-sim"
minimal_bin="$build_dir/bench/korvane_minimal_loop"
require_binaries "$korvane_bin" "$sim_bin" "$minimal_bin"

# Every port must be free: a stray listener would take the datagrams or the PUTs.
require_free_ports tcp "$sink_port" "$service_port" "$metrics_port"
require_free_ports udp "$dhs_port" "$coce_port"

work=$(mktemp -d /tmp/korvane-compare.XXXXXX)
trap 'bench_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The sink.
mkdir -p "$work/nginx/body"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format counted '\$request_method \$status';
  access_log $work/nginx/access.log counted buffer=64k flush=100ms;
  client_body_temp_path $work/nginx/body;
  client_body_buffer_size 64k;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  server {
    listen 127.0.0.1:$sink_port;
    location / { return 204; }
  }
}
NGINX
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
pids+=($!)
for _ in $(seq 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' -X PUT --data '{}' \
    "http://127.0.0.1:$sink_port/probe" || true)
  [ "$code" = 204 ] && break
  sleep 0.1
done
[ "$code" = 204 ] || { echo "nginx did not answer 204:" >&2; cat "$work/nginx/stderr" \
  "$work/nginx/error.log" >&2; exit 1; }
puts() { grep -c '^PUT 204' "$work/nginx/access.log" || true; }

write_korvane_config "$work/korvane.yml" "$work" "$service_port" "$metrics_port" "$dhs_port" \
  "$coce_port" "http://127.0.0.1:$sink_port/api/v1/devicestatus"

start_program() {  # kind -> sets prog_pid
  local kind=$1 _
  if [ "$kind" = service ]; then
    start_korvane "$korvane_bin" "$work/korvane.yml" "$service_port" "$coce_port" "$work/$kind.out"
    prog_pid=$korvane_pid
    return 0
  fi
  "$minimal_bin" "127.0.0.1:$coce_port" "http://127.0.0.1:$sink_port/api/v1/devicestatus" \
    >"$work/$kind.out" 2>&1 &
  prog_pid=$!
  pids+=("$prog_pid")
  for _ in $(seq 100); do
    udp_bound "$coce_port" && return 0
    kill -0 "$prog_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$kind did not start:" >&2
  cat "$work/$kind.out" >&2
  exit 1
}

stop_program() {
  kill -TERM "$prog_pid" 2>/dev/null || true
  wait "$prog_pid" 2>/dev/null || true
  forget "$prog_pid"
}

results="$work/results.tsv"
printf 'rate\tprogram\trun\tsent\tkernel_drops\tdocs\tdocs_per_s\tloss\tlost_after_read\tcpu_us_per_doc\trss_idle_kib\trss_load_kib\thwm_kib\tthreads\n' \
  >"$results"

run_one() {  # kind rate run
  local kind=$1 rate=$2 run=$3
  start_program "$kind"
  sleep 0.5
  local idle_rss docs0 cpu0 load_rss threads sent docs1 cpu1 hwm drops
  idle_rss=$(status_kib "$prog_pid" VmRSS)
  docs0=$(puts)
  cpu0=$(cpu_ticks "$prog_pid")
  "$sim_bin" --target "127.0.0.1:$coce_port" --listen none --quiet --seed "$run" \
    --pd0c-rate "$rate/s" --md0c-rate 0 --duration "${duration}s" 2>"$work/sim.err" &
  local sim=$!
  pids+=("$sim")
  # Resident memory and threads near the end of the load.
  sleep "$(awk -v d="$duration" 'BEGIN {print (d > 2 ? d - 1 : d / 2)}')"
  load_rss=$(status_kib "$prog_pid" VmRSS)
  threads=$(status_kib "$prog_pid" Threads)
  wait "$sim"
  forget "$sim"
  if ! kill -0 "$prog_pid" 2>/dev/null; then
    echo "$kind ended during the run at $rate/s:" >&2
    tail -n 20 "$work/$kind.out" >&2
    exit 1
  fi
  sent=$(sed -n 's/.*: \([0-9]*\) datagrams sent.*/\1/p' "$work/sim.err")
  [ -n "$sent" ] || { echo "simulator failed:" >&2; cat "$work/sim.err" >&2; exit 1; }
  # Let what was read drain to the sink: until every datagram sent is accounted for, or the
  # count at the sink has stood still for a second (at most 10 s).
  local last=-1 still=0 now
  for _ in $(seq 50); do
    sleep 0.2
    now=$(puts)
    drops=$(udp_drops "$coce_port")
    if [ $((now - docs0 + drops)) -ge "$sent" ]; then break; fi
    if [ "$now" -eq "$last" ]; then still=$((still + 1)); else still=0; fi
    [ "$still" -ge 5 ] && break
    last=$now
  done
  docs1=$(puts)
  cpu1=$(cpu_ticks "$prog_pid")
  hwm=$(status_kib "$prog_pid" VmHWM)
  drops=$(udp_drops "$coce_port")
  stop_program
  local docs=$((docs1 - docs0))
  awk -v OFS='\t' -v rate="$rate" -v kind="$kind" -v run="$run" -v sent="$sent" \
    -v drops="$drops" -v docs="$docs" -v d="$duration" -v ticks=$((cpu1 - cpu0)) -v hz="$hz" \
    -v idle="$idle_rss" -v load="$load_rss" -v hwm="$hwm" -v threads="$threads" 'BEGIN {
      read = sent - drops
      print rate, kind, run, sent, drops, docs, docs / d, (sent ? 1 - docs / sent : 0),
            read - docs, (docs ? ticks / hz * 1e6 / docs : 0), idle, load, hwm, threads
    }' >>"$results"
  tail -n 1 "$results" | awk -F '\t' -v load="$(cut -d ' ' -f 1 /proc/loadavg)" '{
    printf "  %-7s %6d/s run %d: %7d sent, %6.0f docs/s, loss %5.1f%% (kernel %d, after read %d), %6.1f us/doc, rss %.1f/%.1f MiB, hwm %.1f MiB, %d threads; load %s\n",
      $2, $1, $3, $4, $7, $8 * 100, $5, $9, $10, $11 / 1024, $12 / 1024, $13 / 1024, $14, load }' >&2
}

echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?') vs minimal loop;" \
  "rates: $rates; ${duration}s per run; $repeats runs each; $(nproc) cores;" \
  "load average $(cut -d ' ' -f 1-3 /proc/loadavg)" >&2
for run in $(seq "$repeats"); do
  for rate in $rates; do
    run_one service "$rate" "$run"
    run_one minimal "$rate" "$run"
  done
done

[ -z "$results_out" ] || cp "$results" "$results_out"

# Medians over the runs, per rate and program, and the ratios.
awk -F '\t' -v order="$rates" '
  NR == 1 { next }
  { key = $1 SUBSEP $2; n[key]++
    for (c = 4; c <= 14; c++) v[key, c, n[key]] = $c + 0 }
  function median(key, c,   i, j, t, a, m) {
    m = n[key]
    for (i = 1; i <= m; i++) a[i] = v[key, c, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  function ratio(a, b) { return b ? sprintf("%.2f", a / b) : "-" }
  END {
    printf "\nMedians of %s, per offered rate (service | minimal loop | ratio service/minimal):\n\n", \
      "the runs"
    print "| offered/s | docs/s | loss % (lost after read) | CPU us/doc | RSS idle MiB | RSS load MiB | VmHWM MiB | threads |"
    print "|---|---|---|---|---|---|---|---|"
    nr = split(order, sorted, " ")
    for (i = 1; i <= nr; i++) {
      r = sorted[i]; s = r SUBSEP "service"; m = r SUBSEP "minimal"
      if (!(s in n) || !(m in n)) continue
      printf "| %s | %.0f / %.0f | %.1f (%d) / %.1f (%d) | %.1f / %.1f / **%s** | %.1f / %.1f / %s | %.1f / %.1f / %s | %.1f / %.1f / %s | %d / %d |\n",
        r, median(s, 7), median(m, 7),
        median(s, 8) * 100, median(s, 9), median(m, 8) * 100, median(m, 9),
        median(s, 10), median(m, 10), ratio(median(s, 10), median(m, 10)),
        median(s, 11) / 1024, median(m, 11) / 1024, ratio(median(s, 11), median(m, 11)),
        median(s, 12) / 1024, median(m, 12) / 1024, ratio(median(s, 12), median(m, 12)),
        median(s, 13) / 1024, median(m, 13) / 1024, ratio(median(s, 13), median(m, 13)),
        median(s, 14), median(m, 14)
    }
  }' "$results"
