#!/usr/bin/env python3
"""A bounded load test of the helper against the simulated driver.

Starts the helper (own HOME, the simulated driver as its only driver, a
scenario of its own and the driver's call trace), opens the device, then:

1. Slow exchange: one /read whose module answers "response pending" twice
   before the real answer holds the lock for seconds. Meanwhile preflights
   (OPTIONS) on other connections are answered at once, and a /status sent
   while the slow read is inside the driver is answered only after it.
2. Mixed load: many concurrent keep-alive connections (re-opened every so
   often) send /read, /status and OPTIONS preflights. Every request has an id;
   each /read asks for a data identifier of its own whose answer names it,
   so an answer lost, doubled or given to the wrong request shows up.
3. The driver trace: every /read reached the driver exactly once, and no two
   exchanges overlapped (each write is followed by its own answer before the
   next write).
4. Memory: the helper's resident size (VmRSS), idle after each round and
   under load at checkpoints; after the first round it must not grow (the
   long run, several rounds).

Loopback only; port 27534 must be free. Prints a table of figures.

  load_test.py --helper build/linux/j2534-helper/j2534-helper \
               --sim build/linux/passthru-sim/libpassthru-sim.so [--short]
"""

import argparse
import asyncio
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from helper_process import HOST, PORT, SIM_NAME, Helper, check, failures, port_open  # noqa: E402

ORIGIN = "http://localhost:8080"
DID_BASE, DID_COUNT = 0x1000, 4096  # /read identifiers 1000..1FFF, one answer each
SLOW_DID = 0xF1A0  # answered after two response-pending steps
WAITING_DID = 0xF1A1  # read while the slow one holds the lock
CORS = {
    "access-control-allow-origin": "*",
    "access-control-allow-headers": "Content-Type, X-ECU-Confirm",
    "access-control-allow-methods": "GET, POST, OPTIONS",
    "access-control-allow-private-network": "true",
}
STATUS_BODY = '{"app":"tarnwick-j2534","connected":true,"device":"%s","version":"1.11.0"}\n' % SIM_NAME

def did_answer(did):
    """The module's answer to 22 <did>: the identifier, then it again inverted."""
    return "62%04x%04x" % (did, did ^ 0xFFFF)


def scenario(slow_step_ms):
    answers = {"22%04X" % d: did_answer(d) for d in range(DID_BASE, DID_BASE + DID_COUNT)}
    answers["22%04X" % WAITING_DID] = did_answer(WAITING_DID)
    answers["22%04X" % SLOW_DID] = [
        {"delayMs": 5, "data": "7F2278"},
        {"delayMs": slow_step_ms, "data": "7F2278"},
        {"delayMs": slow_step_ms, "data": did_answer(SLOW_DID)},
    ]
    return {"modules": [{"name": "engine", "request": "7E0", "response": "7E8", "delayMs": 1, "answers": answers}]}


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


class Conn:
    """One keep-alive HTTP/1.1 connection; one request at a time."""

    def __init__(self):
        self.r = self.w = None

    async def open(self):
        self.r, self.w = await asyncio.open_connection(HOST, PORT)

    async def close(self):
        if self.w:
            # Nothing may be left unread: a doubled answer would sit here.
            try:
                extra = await asyncio.wait_for(self.r.read(1), 0.05)
            except asyncio.TimeoutError:
                extra = b""
            if extra:
                failures.append("bytes after the last answer on a connection: %r" % extra)
                print("FAIL  bytes after the last answer on a connection: %r" % extra)
            self.w.close()
            try:
                await self.w.wait_closed()
            except OSError:
                pass
            self.r = self.w = None

    async def request(self, method, path, body=b"", headers=None, timeout=60):
        if not self.w:
            await self.open()
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: %s:%d" % (HOST, PORT)]
        for k, v in (headers or {}).items():
            lines.append("%s: %s" % (k, v))
        if body or method == "POST":
            lines.append("Content-Length: %d" % len(body))
        self.w.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return await asyncio.wait_for(self._reply(), timeout)

    async def _reply(self):
        head = await self.r.readuntil(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        status = int(status_line.split()[1])
        hdrs = {}
        for h in header_lines:
            if h:
                k, v = h.split(":", 1)
                hdrs[k.strip().lower()] = v.strip()
        body = b""
        if "content-length" in hdrs:
            body = await self.r.readexactly(int(hdrs["content-length"]))
        elif status not in (204, 304):
            raise ValueError("an answer without a length: %s" % status_line)
        return status, hdrs, body.decode()


def preflight_headers():
    return {"Origin": ORIGIN, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"}


def read_request(did):
    body = json.dumps({"Tx": "7E0", "Rx": "7E8", "Did": did}).encode()
    return body, {"Origin": ORIGIN, "Content-Type": "application/json"}


def cors_ok(hdrs):
    return all(hdrs.get(k) == v for k, v in CORS.items())


def pct(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


async def slow_phase(trace_path, preflight_conns, preflights_each):
    """One slow /read holds the lock; preflights must not wait for it."""
    mark = os.path.getsize(trace_path)
    slow = Conn()
    body, hdrs = read_request(SLOW_DID)
    t0 = time.monotonic()
    slow_task = asyncio.ensure_future(slow.request("POST", "/read", body, hdrs))
    slow_done = {}
    slow_task.add_done_callback(lambda _: slow_done.setdefault("t", time.monotonic()))

    # Wait until the slow request is inside the driver (its write is traced).
    want = "22%04x" % SLOW_DID
    while True:
        with open(trace_path) as f:
            f.seek(mark)
            if any('"PassThruWriteMsgs"' in line and want in line for line in f):
                break
        if slow_task.done() or time.monotonic() - t0 > 10:
            check(False, "the slow /read reached the driver")
            return {}
        await asyncio.sleep(0.005)
    inside = time.monotonic()

    # A /status and another /read sent now must wait for the lock.
    status_conn = Conn()
    status_done = {}
    status_task = asyncio.ensure_future(status_conn.request("GET", "/status"))
    status_task.add_done_callback(lambda _: status_done.setdefault("t", time.monotonic()))
    waiting_conn = Conn()
    body, hdrs = read_request(WAITING_DID)
    waiting_task = asyncio.ensure_future(waiting_conn.request("POST", "/read", body, hdrs))

    latencies, finished = [], []

    async def preflighter():
        c = Conn()
        for _ in range(preflights_each):
            s = time.monotonic()
            st, h, b = await c.request("OPTIONS", "/read", headers=preflight_headers())
            e = time.monotonic()
            latencies.append(e - s)
            finished.append(e)
            if not (st == 204 and b == "" and cors_ok(h)):
                check(False, "preflight answered 204 with the four headers (got %d %r %s)" % (st, b, h))
        await c.close()

    await asyncio.gather(*[preflighter() for _ in range(preflight_conns)])
    preflights_done = time.monotonic()
    st, h, b = await slow_task
    await slow.close()
    sst, sh, sb = await status_task
    await status_conn.close()
    wst, wh, wb = await waiting_task
    await waiting_conn.close()

    check(st == 200 and b == '{"response":"%s"}\n' % did_answer(SLOW_DID),
          "slow /read answered after two response-pending steps (%d %s)" % (st, b.strip()))
    check(sst == 200 and sb == STATUS_BODY, "/status sent during the slow /read answered correctly")
    check(wst == 200 and wb == '{"response":"%s"}\n' % did_answer(WAITING_DID),
          "/read sent during the slow /read answered correctly")
    n = preflight_conns * preflights_each
    check(preflights_done < slow_done["t"],
          "all %d preflights answered while the slow /read held the lock" % n)
    # The waiting /read reached the driver only after the slow one's answer.
    with open(trace_path) as f:
        f.seek(mark)
        lines = [json.loads(line) for line in f]
    slow_answer = next((k for k, c in enumerate(lines) if c["fn"] == "PassThruReadMsgs" and any(
        m["data"][8:] == did_answer(SLOW_DID) for m in c["msgs"] or [])), None)
    waiting_write = next((k for k, c in enumerate(lines) if c["fn"] == "PassThruWriteMsgs" and any(
        m["data"][8:] == "22%04x" % WAITING_DID for m in c["msgs"] or [])), None)
    check(slow_answer is not None and waiting_write is not None and waiting_write > slow_answer,
          "the /read sent during the slow one reached the driver after the slow answer")
    return {
        "slow_s": slow_done["t"] - t0,
        "status_wait_s": status_done["t"] - inside,
        "preflights": n,
        "preflight_p50_ms": 1000 * pct(latencies, 50),
        "preflight_max_ms": 1000 * max(latencies),
        "preflights_span_s": preflights_done - inside,
    }


async def mixed_phase(helper_pid, conns, total, reconnect_every, deadline_s, checkpoints):
    """`total` requests over `conns` keep-alive connections; ids 0..total-1."""
    next_id = [0]
    answered = {}  # request id -> number of answers
    kinds = {"read": [], "status": [], "options": []}
    wrong = []
    reads_per_did = {}
    rss = []
    stop_at = time.monotonic() + deadline_s
    checkpoint_ids = sorted(checkpoints)

    def take():
        if next_id[0] >= total or time.monotonic() > stop_at:
            return None
        i = next_id[0]
        next_id[0] += 1
        while checkpoint_ids and i >= checkpoint_ids[0]:
            rss.append((checkpoint_ids.pop(0), rss_kib(helper_pid), threads(helper_pid)))
        return i

    async def worker():
        c = Conn()
        done_here = 0
        while True:
            i = take()
            if i is None:
                break
            kind = ("read", "status", "read", "options", "read")[i % 5]
            s = time.monotonic()
            try:
                if kind == "read":
                    did = DID_BASE + (i * 7919) % DID_COUNT  # a different identifier each time
                    body, hdrs = read_request(did)
                    st, h, b = await c.request("POST", "/read?id=%d" % i, body, hdrs)
                    ok = st == 200 and b == '{"response":"%s"}\n' % did_answer(did) and cors_ok(h)
                    reads_per_did[did] = reads_per_did.get(did, 0) + 1
                elif kind == "status":
                    st, h, b = await c.request("GET", "/status?id=%d" % i)
                    ok = st == 200 and b == STATUS_BODY and cors_ok(h)
                else:
                    st, h, b = await c.request("OPTIONS", "/read?id=%d" % i, headers=preflight_headers())
                    ok = st == 204 and b == "" and cors_ok(h)
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError) as e:
                ok, st, b = False, 0, repr(e)
                await c.close()
                c = Conn()
            kinds[kind].append(time.monotonic() - s)
            answered[i] = answered.get(i, 0) + 1
            if not ok:
                wrong.append((i, kind, st, b))
            done_here += 1
            if done_here % reconnect_every == 0:
                await c.close()
        await c.close()

    t0 = time.monotonic()
    await asyncio.gather(*[worker() for _ in range(conns)])
    elapsed = time.monotonic() - t0
    sent = next_id[0]

    check(sent == total, "all %d requests sent within the time bound (sent %d)" % (total, sent))
    check(len(answered) == sent and not wrong,
          "every request answered once with its own answer: status, body, CORS headers" +
          ("" if not wrong else " (%d wrong, first: %s)" % (len(wrong), wrong[:3])))
    return {"sent": sent, "elapsed": elapsed, "kinds": kinds, "reads_per_did": reads_per_did, "rss": rss}


def check_trace(trace_path, mark, reads_per_did):
    """Each /read: one write of 22 <did>; every message read back belongs to
    the latest write; the next write comes only after the final answer."""
    writes = {}
    overlaps = []
    open_did = None  # the exchange in progress: written, final answer not yet read
    with open(trace_path) as f:
        f.seek(mark)
        for n, line in enumerate(f):
            c = json.loads(line)
            if c["fn"] == "PassThruWriteMsgs" and c["status"] == 0:
                payload = c["msgs"][0]["data"][8:]
                if not payload.startswith("22"):
                    continue
                did = int(payload[2:6], 16)
                if open_did is not None:
                    overlaps.append("line %d: write of %04x while %04x was unanswered" % (n, did, open_did))
                open_did = did
                writes[did] = writes.get(did, 0) + 1
            elif c["fn"] == "PassThruReadMsgs" and c["status"] == 0:
                for m in c["msgs"]:
                    payload = m["data"][8:]
                    if payload.startswith("7f2278"):
                        continue
                    if open_did is None or payload != did_answer(open_did):
                        overlaps.append("line %d: answer %s while waiting for %s" % (
                            n, payload, None if open_did is None else "%04x" % open_did))
                    open_did = None
    check(writes == reads_per_did,
          "the driver saw each /read exactly once (%d writes for %d reads)" % (
              sum(writes.values()), sum(reads_per_did.values())))
    check(not overlaps, "no two exchanges overlapped in the driver trace" +
          ("" if not overlaps else " (%d: %s)" % (len(overlaps), overlaps[:3])))
    return sum(writes.values())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--helper", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--short", action="store_true", help="the quick version run by the test command")
    ap.add_argument("--connections", type=int)
    ap.add_argument("--requests", type=int)
    ap.add_argument("--rounds", type=int, help="rounds of mixed load")
    ap.add_argument("--max-seconds", type=float, help="time bound of each round of mixed load")
    ap.add_argument("--max-rss-growth-kib", type=int, default=4096,
                    help="with several rounds: allowed growth of VmRSS after the first")
    args = ap.parse_args()
    conns = args.connections or (32 if args.short else 64)
    total = args.requests or (2000 if args.short else 40000)
    args.rounds = args.rounds or (1 if args.short else 3)
    max_s = args.max_seconds or (60 if args.short else 300)
    slow_step_ms = 1500 if args.short else 2000

    if port_open():
        print("FAIL  port %d is already in use on %s" % (PORT, HOST))
        return 1
    work = tempfile.mkdtemp(prefix="helper-load-")
    helper = Helper(args.helper, args.sim, work, scenario(slow_step_ms))
    try:
        if not helper.wait_listening():
            print("FAIL  the helper did not start listening")
            return 1
        code = asyncio.run(run(helper.proc.pid, helper.trace, conns, total, max_s, args))
        check(helper.running(), "the helper is still running")
    finally:
        helper.stop()
    if failures:
        print("scratch folder kept: " + work)
        print("%d failed" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("load test passed")
    return code


async def run(pid, trace, conns, total, max_s, args):
    c = Conn()
    st, _, b = await c.request("POST", "/open", b"{}", {"Content-Type": "application/json"})
    await c.close()
    if not check(st == 200 and b == '{"device":"%s"}\n' % SIM_NAME, "/open answered %d %s" % (st, b.strip())):
        return 1

    async def idle_rss():
        await asyncio.sleep(0.5)  # let the connection threads end
        return rss_kib(pid), threads(pid)

    idle = [await idle_rss()]
    mark = os.path.getsize(trace)
    print("-- slow exchange (the lock held for seconds)")
    slow = await slow_phase(trace, 8, 25 if args.short else 100)

    reads = {SLOW_DID: 1, WAITING_DID: 1} if slow else {}
    kinds = {"read": [], "status": [], "options": []}
    loaded, sent, elapsed = [], 0, 0.0
    for r in range(args.rounds):
        print("-- mixed load, round %d of %d: %d connections, %d requests" % (r + 1, args.rounds, conns, total))
        warm = total // 10
        checkpoints = [warm + k * (total - warm) // 4 for k in range(4)]
        mixed = await mixed_phase(pid, conns, total, 50, max_s, checkpoints)
        for did, n in mixed["reads_per_did"].items():
            reads[did] = reads.get(did, 0) + n
        for kind, v in mixed["kinds"].items():
            kinds[kind] += v
        loaded += [(sent + i, kib, t) for i, kib, t in mixed["rss"]]
        sent += mixed["sent"]
        elapsed += mixed["elapsed"]
        idle.append(await idle_rss())
    writes = check_trace(trace, mark, reads)

    # Memory: compare like with like, under the same load (all connection
    # threads alive) and idle (all ended). The first round warms up.
    per_round = len(loaded) // args.rounds
    loaded_growth = loaded[-1][1] - loaded[per_round % len(loaded)][1]
    idle_growth = idle[-1][0] - idle[1][0]
    if args.rounds > 1:
        check(loaded_growth <= args.max_rss_growth_kib and idle_growth <= args.max_rss_growth_kib,
              "VmRSS flat after the first round: %+d KiB under load, %+d KiB idle (allowed %d)" % (
                  loaded_growth, idle_growth, args.max_rss_growth_kib))

    print()
    print("| figure | value |")
    print("|---|---|")
    print("| connections (keep-alive, each re-opened every 50 requests) | %d |" % conns)
    print("| mixed requests: /read, /status, OPTIONS | %d: %d, %d, %d |" % (
        sent, len(kinds["read"]), len(kinds["status"]), len(kinds["options"])))
    print("| driver exchanges checked in the trace | %d |" % writes)
    print("| mixed load: time, requests per second | %.1f s, %.0f/s |" % (elapsed, sent / elapsed))
    for kind in ("read", "status", "options"):
        v = kinds[kind]
        print("| %s latency p50 / p99 / max | %.1f / %.1f / %.1f ms |" % (
            kind, 1000 * pct(v, 50), 1000 * pct(v, 99), 1000 * max(v) if v else float("nan")))
    if slow:
        print("| slow /read (two response-pending steps) | %.2f s |" % slow["slow_s"])
        print("| %d preflights during it: p50 / max | %.1f / %.1f ms, all done %.2f s into it |" % (
            slow["preflights"], slow["preflight_p50_ms"], slow["preflight_max_ms"], slow["preflights_span_s"]))
        print("| /status sent during it answered after | %.2f s |" % slow["status_wait_s"])
    print("| VmRSS idle: before, after each round | %s KiB |" % ", ".join("%d" % k for k, _ in idle))
    print("| VmRSS under load (request: KiB/threads) | %s |" % ", ".join(
        "%d: %d/%d" % (i, kib, t) for i, kib, t in loaded))
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
