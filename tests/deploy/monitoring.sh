#!/usr/bin/env bash
# The monitoring files: promtool accepts the alerting rules, the rules' own tests pass (each alert
# fires on its fault and stays quiet otherwise), and every query of the Grafana dashboard is valid
# PromQL once Grafana's variables are filled in. Skipped (77) where promtool is missing.
# usage: monitoring.sh SOURCE_DIR
set -euo pipefail
source="$1"
if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool is not installed (Debian package prometheus)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$source/monitoring/korvane-alerts.yml" "$source/tests/deploy/korvane-alerts.test.yml" "$work/"

promtool check rules "$work/korvane-alerts.yml"
(cd "$work" && promtool test rules korvane-alerts.test.yml)

# The dashboard's queries as recording rules, for promtool to parse.
python3 - "$source/monitoring/korvane-dashboard.json" >"$work/dashboard-queries.yml" <<'PY'
import json, sys
dashboard = json.load(open(sys.argv[1]))
values = {"$__rate_interval": "1m", "$__interval": "1m", "$instance": ".*"}
print("groups:\n  - name: dashboard\n    rules:")
n = 0
for panel in dashboard["panels"]:
    for target in panel.get("targets", []):
        expr = target["expr"]
        for var, value in values.items():
            expr = expr.replace(var, value)
        n += 1
        print(f"      - record: dashboard:query{n}")
        print(f"        expr: {json.dumps(expr)}")
if n == 0:
    sys.exit("no queries in the dashboard")
PY
promtool check rules "$work/dashboard-queries.yml"

# "Since the last document the endpoint accepted" on an instance whose last 2xx answer came at
# minute 10: at minute 25 it shows 14 minutes (the increase looks back 2 minutes, so the panel
# is exact to within that window).
python3 - "$source/monitoring/korvane-dashboard.json" >"$work/dashboard.test.yml" <<'PY'
import json, sys
dashboard = json.load(open(sys.argv[1]))
[expr] = [t["expr"] for p in dashboard["panels"] if p["title"].startswith("Since the last document")
          for t in p["targets"]]
expr = expr.replace("$instance", ".*")
print(f"""evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'http_send_count{{status="204", instance="a"}}'
        values: '0+1x10 10x30'
      - series: 'http_send_count{{status="418", instance="a"}}'
        values: '0x10 1+1x30'
    promql_expr_test:
      - expr: {json.dumps(expr)}
        eval_time: 25m
        exp_samples:
          - labels: '{{instance="a"}}'
            value: 840""")
PY
(cd "$work" && promtool test rules dashboard.test.yml)
echo "monitoring files OK"
