# Helpers shared by the bench scripts (sourced, not run): ports, /proc readings, a
# first-generation configuration and the lifecycle of the processes a script starts.
# Every process a script starts is recorded in `pids` and ended by `bench_cleanup` by its id.

hz=$(getconf CLK_TCK)
pids=()

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

port_hex() { printf '%04X' "$1"; }
# A UDP socket is bound to the port (any address).
udp_bound() { grep -q ":$(port_hex "$1") " /proc/net/udp; }
# A TCP socket listens on the port (any address).
tcp_listening() {
  awk -v p=":$(port_hex "$1")" '$2 ~ p"$" && $4 == "0A" {f = 1} END {exit !f}' /proc/net/tcp
}
# Fails the script when a port it is about to use is taken.
require_free_ports() {  # "tcp PORT..." "udp PORT..."
  local proto=$1 p
  shift
  for p in "$@"; do
    if { [ "$proto" = tcp ] && tcp_listening "$p"; } || { [ "$proto" = udp ] && udp_bound "$p"; }; then
      echo "$proto port $p is in use (choose another base port with -p)" >&2
      exit 1
    fi
  done
}

# A field of /proc/PID/status in KiB (VmRSS, VmHWM) or as a count (Threads).
status_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status" 2>/dev/null; }
# utime + stime of a process, all its threads, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Datagrams the kernel dropped at the receive buffer of the socket bound to a UDP port.
udp_drops() { awk -v p=":$(port_hex "$1")" '$2 ~ p"$" {d += $NF} END {print d + 0}' /proc/net/udp; }
open_fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# Brings the release build's targets up to date (skipped when $build is 0).
build_targets() {  # build_dir target...
  local dir=$1
  shift
  if [ "${build:-1}" -eq 1 ]; then
    [ -f "$dir/CMakeCache.txt" ] || cmake --preset release >/dev/null
    cmake --build "$dir" --target "$@" >/dev/null
  fi
}

require_binaries() {  # binary...
  local b
  for b in "$@"; do
    [ -x "$b" ] || { echo "missing $b (build the release preset)" >&2; exit 1; }
  done
}

# The sum of the samples of a metric in the scrape "$work/metrics" whose labels match a pattern
# (0 when there is none).
metric() {  # name label-regex
  awk -v name="$1" -v want="$2" '
    index($0, name "{") == 1 || $1 == name {
      labels = $1; sub(/^[^{]*/, "", labels)
      if (labels ~ want) sum += $NF
    }
    END { printf "%.0f", sum }' "$work/metrics"
}

# Reads the receive, decode and send counts of the scrape "$work/metrics" into rx_ok, rx_err,
# pd0c_ok, pd0c_nok, md0c_ok, md0c_nok, unknown, decoded, puts and by_status (PUTs per status).
read_datagram_counts() {
  rx_ok=$(metric udp_receive_count 'result="success"')
  rx_err=$(metric udp_receive_count 'result="error"')
  pd0c_ok=$(metric datagram_total 'datagram="pd0c".*result="ok"')
  pd0c_nok=$(metric datagram_total 'datagram="pd0c".*result="nok"')
  md0c_ok=$(metric datagram_total 'datagram="md0c".*result="ok"')
  md0c_nok=$(metric datagram_total 'datagram="md0c".*result="nok"')
  unknown=$(metric datagram_total 'datagram="unknown"')
  decoded=$((pd0c_ok + pd0c_nok + md0c_ok + md0c_nok + unknown))
  puts=$(metric http_send_count 'method="PUT"')
  by_status=$(awk '/^http_send_count\{/ && /method="PUT"/ {
      match($0, /status="[^"]*"/); s = substr($0, RSTART + 8, RLENGTH - 9); n[s] += $NF }
    END { for (s in n) printf "%s%s %.0f", (c++ ? ", " : ""), s, n[s] }' "$work/metrics")
}

forget() {
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" != "$1" ] && keep+=("$p"); done
  pids=("${keep[@]}")
}

# Ends every process still recorded, by its id.
bench_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

# A first-generation unit on loopback as deployed: info-level stdout and log file, chain
# monitoring, Prometheus. The DHS time-out is long enough that no offline document falls into
# a run, so every document stands for one datagram.
write_korvane_config() {  # file dir service_port metrics_port dhs_port coce_port endpoint
  mkdir -p "$2/spool" "$2/log"
  cat >"$1" <<YAML
logging:
  stdout_level: info
  log_files:
    - {filename: $2/log/korvane.log, level_filter: info, size_limit_in_mb: 5}
service: {port: $3}
chainmonitoring: {service: korvane, spool_directory: $2/spool, flush_interval: 5s}
metrics: {chainmonitoring: true, prometheus: {enabled: true, port: $4}}
dhs: {address: 127.0.0.1, port: $5, timeout_in_seconds: 3600, request_interval_in_seconds: 5}
out_endpoint: $7
coce: {port: $6}
YAML
}

# Starts the service; sets korvane_pid once /readyz answers 200 and the CoCe port is bound.
start_korvane() {  # binary config service_port coce_port output
  KAVU_RSU_NR=94-85-0501-001 KAVU_RSU_TYPE=zeph KAVU_RSU_ZRT_TYPE=ZEPH23M \
    "$1" -config "$2" >"$5" 2>&1 &
  korvane_pid=$!
  pids+=("$korvane_pid")
  local _
  for _ in $(seq 100); do
    if udp_bound "$4" && [ "$(curl -s -o /dev/null -w '%{http_code}' \
      "http://127.0.0.1:$3/readyz")" = 200 ]; then
      return 0
    fi
    kill -0 "$korvane_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "korvane did not become ready:" >&2
  cat "$5" >&2
  exit 1
}
