#!/usr/bin/python3
"""Bounded load on a running Glimmet: CLIENTS concurrent clients, each with its
own keep-alive connection, for SECONDS, mixing /api/health, /api/devices,
webcam frames, live frames, network frames and source changes. Prints per kind
of request the count, the statuses and the latency percentiles, and how many
requests got no answer at all (a closed connection or a timeout); fails when
any did.

    load.py PORT WEBCAM_ID LIVE_ID NET_ID CAMERA_URL [--clients N] [--seconds S]"""
import argparse, http.client, json, random, sys, threading, time
from collections import Counter, defaultdict

p = argparse.ArgumentParser()
for name in ("port", "webcam", "live", "net", "camera_url"):
    p.add_argument(name)
p.add_argument("--clients", type=int, default=200)
p.add_argument("--seconds", type=float, default=30)
args = p.parse_args()

# kind -> (weight, method, target, body); bodies of source changes are made per call.
KINDS = {
    "health": (30, "GET", "/api/health"),
    "devices": (15, "GET", "/api/devices"),
    "webcam": (15, "GET", f"/api/frame.jpg?device={args.webcam}&width=640&height=480"),
    "live": (15, "GET", f"/api/frame.jpg?device={args.live}"),
    "net": (15, "GET", f"/api/frame.jpg?device={args.net}"),
    "source": (10, "POST", None),
}
names = list(KINDS)
weights = [KINDS[k][0] for k in names]
statuses = defaultdict(Counter)
latencies = defaultdict(list)
unanswered = Counter()
lock = threading.Lock()
deadline = time.monotonic() + args.seconds


def client(index):
    rng = random.Random(index)
    conn = None
    own = f"load{index}"
    while time.monotonic() < deadline:
        kind = rng.choices(names, weights)[0]
        _, method, target = KINDS[kind]
        body, headers = None, {}
        if kind == "source":
            # Add this client's own source, or remove it: a real change each time.
            if rng.random() < 0.5:
                target, body = "/api/sources", {"name": own, "url": args.camera_url}
            else:
                target, body = "/api/sources/remove", {"name": own}
            body = json.dumps(body)
            headers["Content-Type"] = "application/json"
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", int(args.port), timeout=60)
        start = time.monotonic()
        try:
            conn.request(method, target, body=body, headers=headers)
            answer = conn.getresponse()
            answer.read()
            status = answer.status
            if answer.will_close:
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException) as e:
            with lock:
                unanswered[f"{kind}: {type(e).__name__}"] += 1
            conn.close()
            conn = None
            continue
        with lock:
            statuses[kind][status] += 1
            latencies[kind].append(time.monotonic() - start)
    if conn:
        conn.close()


threads = [threading.Thread(target=client, args=(i,)) for i in range(args.clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()


def pct(values, q):
    values = sorted(values)
    return round(values[min(len(values) - 1, int(q * len(values)))] * 1000, 1) if values else None


print(f"  {sum(sum(c.values()) for c in statuses.values())} requests answered; unanswered: {dict(unanswered) or 'none'}")
for k in names:
    print(f"  {k:8} {sum(statuses[k].values()):6}  statuses {dict(sorted(statuses[k].items()))}"
          f"  p50 {pct(latencies[k], 0.5)} ms  p99 {pct(latencies[k], 0.99)} ms")
sys.exit(1 if unanswered else 0)
