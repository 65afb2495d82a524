#!/usr/bin/env python3
"""Bad HTTP clients and a prober for bench/stalled_clients.sh (loopback only).

  stalled_clients.py attack --kind pipeline|slowheader --clients N --seconds S PORT...
      N connections to each port, each reconnecting as soon as the server ends it (unless
      --once):
      pipeline    sends "GET /livez" (or /metrics on the metrics port) requests back to back and
                  never reads an answer, its receive buffer kept small
      slowheader  sends the headers of a request one byte every 100 ms and never finishes them
  stalled_clients.py probe --seconds S --interval MS --timeout MS PORT:PATH...
      one request at a time, in turn to each PORT:PATH, on a fresh connection; prints per target
      the share answered 200 within the time-out and the p50/p99 latency (connect to last byte).
"""

import argparse
import resource
import selectors
import socket
import sys
import time

LOOPBACK = "127.0.0.1"


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Attacker:
    """One bad client; reconnects as soon as the server ends its connection."""

    def __init__(self, sel, port, kind, path, once):
        self.sel, self.port, self.kind, self.once = sel, port, kind, once
        self.requests = (f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n" * 256).encode()
        self.header = b"GET /livez HTTP/1.1\r\nHost: x\r\nX-Slow: "
        self.sock = None
        self.connects = 0
        self.connect()

    def connect(self):
        self.close()
        if self.once and self.connects > 0:
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.kind == "pipeline":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            s.connect((LOOPBACK, self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        self.sock, self.sent, self.connected = s, 0, False
        self.connects += 1
        self.next_byte = 0.0
        # Writable once connected; a slow-header client then only waits for the server to end it.
        self.sel.register(s, selectors.EVENT_WRITE, self)

    def close(self):
        if self.sock is not None:
            self.sel.unregister(self.sock)
            self.sock.close()
            self.sock = None

    def on_event(self, events):
        try:
            if events & selectors.EVENT_READ:
                if not self.sock.recv(4096, socket.MSG_PEEK):
                    return self.connect()
            if not self.connected and events & selectors.EVENT_WRITE:
                err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    return self.connect()
                self.connected = True
                if self.kind == "slowheader":
                    self.sel.modify(self.sock, selectors.EVENT_READ, self)
            if self.kind == "pipeline" and events & selectors.EVENT_WRITE:
                off = self.sent % len(self.requests)
                self.sent += self.sock.send(self.requests[off:])
        except BlockingIOError:
            pass
        except OSError:
            self.connect()

    def tick(self, now):
        """Slow header: the next byte when it is due (every 100 ms), never the last one."""
        if self.sock is None:
            return None if self.once else self.connect()
        if self.kind != "slowheader" or not self.connected or now < self.next_byte:
            return
        self.next_byte = now + 0.1
        byte = self.header[self.sent:self.sent + 1] or b"a"
        try:
            self.sent += self.sock.send(byte)
        except BlockingIOError:
            pass
        except OSError:
            self.connect()


def attack(args):
    raise_fd_limit()
    sel = selectors.DefaultSelector()
    clients = []
    for _ in range(args.clients):
        for port in args.ports:
            path = "/metrics" if port in args.metrics_ports else "/livez"
            clients.append(Attacker(sel, port, args.kind, path, args.once))
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        for key, events in sel.select(timeout=0.02):
            key.data.on_event(events)
        now = time.monotonic()
        for a in clients:
            a.tick(now)
    connects = sum(a.connects for a in clients)
    print(f"  attack: {args.clients} {args.kind} clients per port made {connects} connections",
          flush=True)
    for a in clients:
        a.close()


def probe_once(port, path, timeout):
    """Latency in seconds of a 200 answer, or None."""
    begun = time.monotonic()
    deadline = begun + timeout
    try:
        with socket.create_connection((LOOPBACK, port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            raw = b""
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                raw += chunk
            if not raw.startswith(b"HTTP/1.1 200"):
                return None
            return time.monotonic() - begun
    except OSError:
        return None


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def probe(args):
    targets = []
    for t in args.targets:
        port, path = t.split(":", 1)
        targets.append((int(port), path))
    results = {t: [] for t in targets}
    end = time.monotonic() + args.seconds
    i = 0
    while time.monotonic() < end:
        t = targets[i % len(targets)]
        i += 1
        results[t].append(probe_once(t[0], t[1], args.timeout / 1000))
        time.sleep(args.interval / 1000)
    for (port, path), rs in results.items():
        ok = [r for r in rs if r is not None]
        share = 100.0 * len(ok) / len(rs) if rs else 0.0
        print(f"  {path:<9} answered {len(ok):4d}/{len(rs):<4d} = {share:5.1f} %   "
              f"p50 {percentile(ok, 0.50) * 1000:7.2f} ms   p99 {percentile(ok, 0.99) * 1000:7.2f} ms",
              flush=True)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("attack")
    a.add_argument("--kind", choices=["pipeline", "slowheader"], required=True)
    a.add_argument("--clients", type=int, required=True)
    a.add_argument("--seconds", type=float, required=True)
    a.add_argument("--once", action="store_true", help="no reconnecting once closed")
    a.add_argument("--metrics-port", dest="metrics_ports", type=int, action="append", default=[])
    a.add_argument("ports", type=int, nargs="+")
    p = sub.add_parser("probe")
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--interval", type=float, default=50)
    p.add_argument("--timeout", type=float, default=1000)
    p.add_argument("targets", nargs="+")
    args = ap.parse_args()
    if args.cmd == "attack":
        if not 0 < args.clients <= 5000 or not 0 < args.seconds <= 600:
            sys.exit("1 to 5000 clients for at most 600 s")
        attack(args)
    else:
        if not 0 < args.seconds <= 600:
            sys.exit("at most 600 s")
        probe(args)


if __name__ == "__main__":
    main()
