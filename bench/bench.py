#!/usr/bin/env python3
"""Runs the helper's benchmarks side by side and prints one Markdown report.

bench/run.sh builds everything and calls this (inside a network namespace of
its own where it can). Every figure comes from this one run on this machine:
read the ratios and the differences, not the absolute times.

  python3 bench/bench.py --build build/bench [--win32-exe PATH] [--quick] [--json FILE]
"""

import argparse
import http.client
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HELPER_PORT = 27534
ORIGIN = "https://app.tarnwick.com"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO = os.path.join(ROOT, "bench", "scenario.json")
PREFLIGHT_LUA = os.path.join(ROOT, "bench", "preflight.lua")

# The module in bench/scenario.json answers 22 F1xx after xx ms (decimal).
DELAYS = [(0, 0xF100), (5, 0xF105), (50, 0xF150)]


def read_body(did):
    return '{"Tx":"7E0","Rx":"7E8","Did":%d}' % did


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise SystemExit("bench: the server on port %d exited with %s" % (port, proc.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.005)
    raise SystemExit("bench: nothing listens on port %d" % port)


def proc_status(pid):
    """Resident memory from /proc in KiB: VmRSS, its anonymous and file-backed
    parts, the proportional share (Pss: shared library pages divided among the
    processes that map them); and the thread count."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    kib = lambda k: int(fields.get(k, "0 kB").split()[0])
    return {"rss": kib("VmRSS"), "anon": kib("RssAnon"), "file": kib("RssFile"), "pss": pss,
            "threads": int(fields["Threads"])}


def cpu_seconds(pids):
    """User plus system CPU time of the processes, in seconds, from /proc."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / ticks


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(entry))
            except OSError:
                pass
    return out


def percentile(values, p):
    """Nearest-rank percentile."""
    v = sorted(values)
    rank = max(1, -(-p * len(v) // 100))
    return v[min(rank, len(v)) - 1]


def summary(samples, bad=0):
    return {"n": len(samples), "bad": bad, "p50_us": percentile(samples, 50), "p99_us": percentile(samples, 99)}


def run_json_lines(argv, env=None, timeout=600):
    out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True, timeout=timeout).stdout
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def request(port, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=body, headers=headers or {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.helper = os.path.join(self.build, "j2534-helper", "j2534-helper")
        self.sim = os.path.join(self.build, "passthru-sim", "libpassthru-sim.so")
        self.tool = lambda name: os.path.join(self.build, "bench", name)
        self.quick = args.quick
        self.results = {}
        self.work = tempfile.mkdtemp(prefix="tarnwick-bench-")
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, ".passthru"))
        with open(os.path.join(home, ".passthru", "tarnwick-sim.json"), "w") as f:
            json.dump({"NAME": "Tarnwick simulated vehicle", "VENDOR": "Tarnwick", "FUNCTION_LIB": self.sim}, f)
        self.env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        self.env.update({"HOME": home, "PASSTHRU_SIM_SCENARIO": SCENARIO})
        self.env.pop("PASSTHRU_SIM_TRACE", None)
        self.procs = []

    def n(self, full):
        return max(20, full // 5) if self.quick else full

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs.remove(p)

    def close(self):
        for p in list(self.procs):
            self.stop(p)
        shutil.rmtree(self.work, ignore_errors=True)

    # --- machine -----------------------------------------------------------

    def machine(self):
        model = "unknown"
        try:
            out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
            m = re.search(r"Model name:\s*(.+)", out)
            if m:
                model = m.group(1).strip()
        except OSError:
            pass
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        with open("/proc/meminfo") as f:
            mem_kb = int(f.readline().split()[1])
        self.results["machine"] = {
            "nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(),
            "mem_gib": round(mem_kb / 1048576, 1), "load_before": load,
            "netns": os.environ.get("BENCH_NETNS") == "1",
        }

    # --- footprint ---------------------------------------------------------

    def start_to_listening(self):
        if not port_free(HELPER_PORT):
            raise SystemExit("bench: port %d is busy; run as root (bench/run.sh then uses a network "
                             "namespace of its own) or stop the helper listening there" % HELPER_PORT)
        runs = self.n(50)
        log("bench: start to listening, %d starts" % runs)
        r = run_json_lines([self.tool("bench_http"), "listen", str(HELPER_PORT), str(runs), self.helper],
                           env=self.env)[0]
        self.results["listen"] = r

    def memory_and_latency(self):
        helper = self.start([self.helper], env=self.env)
        wait_listening(HELPER_PORT, helper)
        time.sleep(0.5)
        rss = {"after start": proc_status(helper.pid)}
        status, body = request(HELPER_PORT, "POST", "/open", body="{}")
        if status != 200:
            raise SystemExit("bench: /open answered %d %r" % (status, body))
        time.sleep(0.2)
        rss["after /open (driver loaded)"] = proc_status(helper.pid)
        load = self.n(100000)
        for label in ("after %d requests" % load, "after %d requests" % (2 * load)):
            log("bench: %d requests over 100 connections (GET /status, OPTIONS, POST /read d=0)" % load)
            r = run_json_lines([self.tool("bench_http"), "load", str(HELPER_PORT), str(load), "100", "2"])[0]
            if r["failures"]:
                raise SystemExit("bench: %d of the load requests failed" % r["failures"])
            time.sleep(0.5)  # the connection threads end
            rss[label] = proc_status(helper.pid)
        self.results["rss"] = rss

        # CPU the helper spends per request (the simulated driver runs inside
        # it): robust where wall-clock times are noisy.
        cpu = {}
        for name, kind in (("GET /status", "x|GET|/status|%d|200|"),
                           ("POST /read d=0", "x|POST|/read|%d|200|" + read_body(DELAYS[0][1])),
                           ("OPTIONS preflight", "x|OPTIONS|/read|%d|204|")):
            count = self.n(20000)
            before = cpu_seconds([helper.pid])
            run_json_lines([self.tool("bench_http"), "latency", str(HELPER_PORT), "0", kind % count])
            cpu[name] = (cpu_seconds([helper.pid]) - before) / count * 1e6
        self.results["cpu_us"] = cpu
        self.helper_proc = helper

    def exchanges(self):
        """The bare round trip, the exchange over HTTP, the same exchange through
        the helper's transport in one process and the driver calls alone, all
        interleaved request by request so that they see the same machine."""
        rounds = 2 if self.quick else 5
        counts = {"status": self.n(3000), 0: self.n(3000), 5: self.n(600), 50: self.n(200)}
        seconds = 3 * (5 * counts[5] + 50 * counts[50]) / 1000
        log("bench: /read round trips over HTTP and in one process, about %d s" % seconds)
        env = dict(self.env, BENCH_DRIVER=self.sim)
        found = {}
        for _ in range(rounds):
            kinds = ["status|GET|/status|%d|200|" % (counts["status"] // rounds)]
            for d, did in DELAYS:
                n = counts[d] // rounds
                kinds.append("http d=%d|POST|/read|%d|200|%s" % (d, n, read_body(did)))
                kinds.append("transport d=%d|transport|%X|%d|200|" % (d, did, n))
                kinds.append("driver d=%d|driver|%X|%d|200|" % (d, did, n))
            for r in run_json_lines([self.tool("bench_http"), "latency", str(HELPER_PORT), "3"] + kinds, env=env):
                e = found.setdefault(r["name"], {"samples": [], "bad": 0})
                e["samples"] += r["samples_us"]
                e["bad"] += r["bad"]
        for name, e in found.items():
            if e["bad"]:
                raise SystemExit("bench: %d of the %s exchanges failed" % (e["bad"], name))
        self.results["exchange"] = {k: summary(e["samples"]) for k, e in found.items()}

    def nginx(self):
        """nginx serving the helper's /status reply as a static file with the same headers."""
        if not shutil.which("nginx") and not os.path.exists("/usr/sbin/nginx"):
            return None
        exe = shutil.which("nginx") or "/usr/sbin/nginx"
        d = os.path.join(self.work, "nginx")
        os.makedirs(os.path.join(d, "www"))
        os.makedirs(os.path.join(d, "tmp"))
        _, body = request(HELPER_PORT, "GET", "/status")
        with open(os.path.join(d, "www", "status"), "wb") as f:
            f.write(body)
        port = HELPER_PORT + 1 if port_free(HELPER_PORT + 1) else free_port()
        cors = "".join('add_header %s "%s" always; ' % h for h in [
            ("Access-Control-Allow-Origin", "*"),
            ("Access-Control-Allow-Headers", "Content-Type, X-ECU-Confirm"),
            ("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
            ("Access-Control-Allow-Private-Network", "true")])
        conf = """
%(user)s
worker_processes %(workers)d;
daemon off;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(d)s/tmp; proxy_temp_path %(d)s/tmp; fastcgi_temp_path %(d)s/tmp;
  uwsgi_temp_path %(d)s/tmp; scgi_temp_path %(d)s/tmp;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type application/json;
  server {
    listen 127.0.0.1:%(port)d;
    root %(d)s/www;
    location / {
      %(cors)s
      if ($request_method = OPTIONS) { %(cors)s return 204; }
    }
  }
}
""" % {"user": "user root;" if os.geteuid() == 0 else "", "workers": os.cpu_count() or 1,
       "d": d, "port": port, "cors": cors}
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)
        p = self.start([exe, "-p", d, "-c", os.path.join(d, "nginx.conf")])
        wait_listening(port, p)
        version = subprocess.run([exe, "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1]
        return p, port, version

    @staticmethod
    def parse_wrk(out):
        def micros(text):
            m = re.match(r"([\d.]+)(us|ms|s)", text)
            v = float(m.group(1))
            return v * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)]
        r = {"rps": float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1)),
             "requests": int(re.search(r"(\d+) requests in", out).group(1))}
        for pct in ("50", "99"):
            r["p%s_us" % pct] = micros(re.search(r"^\s*%s%%\s+(\S+)" % pct, out, re.M).group(1))
        m = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", out)
        r["bad"] = int(m.group(1)) if m else 0
        m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
        r["socket_errors"] = sum(int(x) for x in m.groups()) if m else 0
        return r

    def concurrency(self):
        wrk = shutil.which("wrk")
        ref = self.nginx()
        if not wrk or not ref:
            log("bench: wrk or nginx is missing; concurrency skipped")
            return
        nginx_proc, nginx_port, version = ref
        self.results["reference"] = "nginx " + version
        seconds = 2 if self.quick else 5
        rows = {}
        for what in ("GET /status", "OPTIONS preflight"):
            for c in (1, 8, 64):
                for server, port in (("helper", HELPER_PORT), ("nginx", nginx_port)):
                    argv = [wrk, "-t", str(min(c, 2)), "-c", str(c), "-d", "%ds" % seconds, "--latency"]
                    if what.startswith("OPTIONS"):
                        argv += ["-s", PREFLIGHT_LUA, "http://127.0.0.1:%d/read" % port]
                    else:
                        argv += ["http://127.0.0.1:%d/status" % port]
                    log("bench: wrk %s, %d connections, %s" % (what, c, server))
                    pids = [self.helper_proc.pid] if server == "helper" else [nginx_proc.pid] + children(nginx_proc.pid)
                    before = cpu_seconds(pids)
                    out = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=120).stdout
                    row = self.parse_wrk(out)
                    row["cpu_us"] = (cpu_seconds(pids) - before) / max(1, row["requests"]) * 1e6
                    rows[(what, c, server)] = row
        self.stop(nginx_proc)
        self.results["wrk"] = {"%s|%d|%s" % k: v for k, v in rows.items()}
        self.results["wrk_seconds"] = seconds
        self.results["rss"]["after the wrk runs"] = proc_status(self.helper_proc.pid)

    # --- micro-benchmarks and sizes ----------------------------------------

    def micro(self):
        log("bench: micro-benchmarks")
        reps = 3 if self.quick else 5
        out = subprocess.run([self.tool("bench_micro"), "--benchmark_format=json",
                              "--benchmark_min_time=%s" % ("0.02" if self.quick else "0.1"),
                              "--benchmark_repetitions=%d" % reps, "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True, timeout=600).stdout
        rows = []
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            rows.append({"name": b["run_name"], "time": b["cpu_time"], "unit": b["time_unit"],
                         "mb_s": b.get("bytes_per_second", 0) / 1e6})
        self.results["micro"] = rows

    def sizes(self):
        s = {}
        stripped = os.path.join(self.work, "j2534-helper.stripped")
        shutil.copy(self.helper, stripped)
        if shutil.which("strip"):
            subprocess.run(["strip", stripped], check=True)
            s["linux"] = os.path.getsize(stripped)
        exe = self.args.win32_exe
        if exe and os.path.exists(exe):
            s["win32"] = os.path.getsize(exe)
            nm = shutil.which("i686-w64-mingw32-nm")
            if nm:
                r = subprocess.run([nm, exe], capture_output=True, text=True)
                s["win32_stripped"] = "no symbols" in (r.stdout + r.stderr)
        self.results["sizes"] = s

    # --- report ------------------------------------------------------------

    def report(self):
        r = self.results
        m = r["machine"]
        out = []
        p = out.append
        p("Machine: %s, %d cores (nproc), %s GiB, Linux %s; load average %s before, %s after%s."
          % (m["cpu"], m["nproc"], m["mem_gib"], m["kernel"], m["load_before"], m["load_after"],
             "; in a network namespace of its own" if m["netns"] else ""))
        p("")
        goals = []

        def ms(us):
            return "%.2f ms" % (us / 1000.0)

        def us(v):
            return "%.0f µs" % v if abs(v) >= 10 else "%.1f µs" % v

        ex = r["exchange"]
        floor = ex["status"]
        p("**Overhead per exchange** — the module answers 22 F1xx after d ms; every figure is the round trip "
          "less d, median / p99, all four kinds interleaved request by request (n each)")
        p("")
        p("| d | n | POST /read over HTTP | helper's transport, in one process | driver calls alone | "
          "helper adds over the driver (HTTP − driver alone) |")
        p("|---|---|---|---|---|---|")
        worst = {"abs50": 0, "abs99": 0, "add50": -1e9, "add99": -1e9}
        for d, _ in DELAYS:
            h, t, dr = (ex["%s d=%d" % (k, d)] for k in ("http", "transport", "driver"))
            f = lambda e, q: e["p%d_us" % q] - 1000 * d
            worst["abs50"], worst["abs99"] = max(worst["abs50"], f(h, 50)), max(worst["abs99"], f(h, 99))
            add50, add99 = h["p50_us"] - dr["p50_us"], h["p99_us"] - dr["p99_us"]
            worst["add50"], worst["add99"] = max(worst["add50"], add50), max(worst["add99"], add99)
            p("| %d ms | %d | %s / %s | %s / %s | %s / %s | %s / %s |" % (
                d, h["n"], us(f(h, 50)), us(f(h, 99)), us(f(t, 50)), us(f(t, 99)), us(f(dr, 50)), us(f(dr, 99)),
                us(add50), us(add99)))
        p("| floor: GET /status | %d | %s / %s | | | |" % (floor["n"], us(floor["p50_us"]), us(floor["p99_us"])))
        p("")
        cpu = r["cpu_us"]
        p("Helper CPU time per request (user + system, the simulated driver included, %d requests each on one "
          "connection): %s." % (self.n(20000), ", ".join("%s %s" % (k, us(v)) for k, v in cpu.items())))
        p("")
        goals.append(("helper adds < 1 ms over the driver (median)", worst["add50"] < 1000,
                      "at most %s (HTTP round trip − d, driver included: at most %s)"
                      % (us(worst["add50"]), us(worst["abs50"]))))
        goals.append(("helper adds < 2 ms over the driver (p99)", worst["add99"] < 2000,
                      "at most %s (HTTP round trip − d, driver included: at most %s; a bare GET /status "
                      "round trip alone: %s)" % (us(worst["add99"]), us(worst["abs99"]), us(floor["p99_us"]))))

        if "wrk" in r:
            p("**Throughput and latency under concurrency** — wrk, %d s per cell, keep-alive connections; "
              "reference: %s serving the same /status bytes and CORS headers (%d workers)"
              % (r["wrk_seconds"], r["reference"], m["nproc"]))
            p("")
            p("| request | connections | helper req/s | nginx req/s | helper / nginx | helper p50 / p99 | nginx p50 / p99 "
              "| CPU per request, helper / nginx |")
            p("|---|---|---|---|---|---|---|---|")
            for what in ("GET /status", "OPTIONS preflight"):
                for c in (1, 8, 64):
                    h = r["wrk"]["%s|%d|helper" % (what, c)]
                    n = r["wrk"]["%s|%d|nginx" % (what, c)]
                    flag = "" if h["bad"] + h["socket_errors"] == 0 else " (%d errors)" % (h["bad"] + h["socket_errors"])
                    p("| %s | %d | %.0f%s | %.0f | %.2f | %s / %s | %s / %s | %s / %s |" % (
                        what, c, h["rps"], flag, n["rps"], h["rps"] / n["rps"], us(h["p50_us"]), us(h["p99_us"]),
                        us(n["p50_us"]), us(n["p99_us"]), us(h["cpu_us"]), us(n["cpu_us"])))
            p("")

        p("**Footprint** (Linux build, `%s`)" % os.path.relpath(self.helper, ROOT))
        p("")
        p("| what | value |")
        p("|---|---|")
        rss = r["rss"]
        mb = lambda kib: "%.2f MB" % (kib * 1024 / 1e6)
        for label, m_ in rss.items():
            p("| resident memory %s | %s (anonymous %s, file-backed %s; proportional share %s; %d thread%s) |" % (
                label, mb(m_["rss"]), mb(m_["anon"]), mb(m_["file"]), mb(m_["pss"]), m_["threads"],
                "" if m_["threads"] == 1 else "s"))
        lst = r["listen"]
        p("| start to listening (%d starts) | median %s, p99 %s |" % (lst["runs"], ms(lst["p50_us"]), ms(lst["p99_us"])))
        s = r["sizes"]
        if "linux" in s:
            p("| Linux x86-64 executable, stripped | %.2f MB (%d bytes) |" % (s["linux"] / 1e6, s["linux"]))
        if "win32" in s:
            p("| 32-bit Windows `j2534-helper.exe`%s | %.2f MB (%d bytes) |" % (
                "" if s.get("win32_stripped", True) else " (NOT stripped)", s["win32"] / 1e6, s["win32"]))
        p("")
        load_keys = [k for k in rss if "requests" in k]
        growth = rss[load_keys[1]]["rss"] - rss[load_keys[0]]["rss"]
        idle = max(rss[k]["rss"] for k in ["after start", "after /open (driver loaded)"] + load_keys)
        goals.append(("resident memory < 5 MB (after start and after %s)" % load_keys[0][6:], idle * 1024 < 5e6,
                      "at most %s; %s after the wrk runs (64 connections at once)"
                      % (mb(idle), mb(rss["after the wrk runs"]["rss"])) if "after the wrk runs" in rss else
                      "at most %s" % mb(idle)))
        goals.append(("no growth under load", growth <= 64,
                      "%+d KiB between the two load batches" % growth))
        goals.append(("start to listening < 50 ms", lst["p50_us"] < 50000, "median %s" % ms(lst["p50_us"])))
        if "win32" in s:
            goals.append(("32-bit exe < 2 MB on disk", s["win32"] < 2e6, "%.2f MB" % (s["win32"] / 1e6)))
        else:
            goals.append(("32-bit exe < 2 MB on disk", None, "not built (scripts/build.sh win32)"))

        p("**Micro-benchmarks** (Google Benchmark, CPU time per call, median of %d repetitions)" % (3 if self.quick else 5))
        p("")
        p("| benchmark | time per call | throughput |")
        p("|---|---|---|")
        for b in r["micro"]:
            t = "%.0f %s" % (b["time"], b["unit"]) if b["time"] >= 10 else "%.1f %s" % (b["time"], b["unit"])
            p("| `%s` | %s | %s |" % (b["name"], t, "%.0f MB/s" % b["mb_s"] if b["mb_s"] else ""))
        p("")
        p("**Goals**")
        p("")
        p("| goal | result | measured |")
        p("|---|---|---|")
        for name, ok, how in goals:
            p("| %s | %s | %s |" % (name, "met" if ok else ("not measured" if ok is None else "MISSED"), how))
        return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--win32-exe", default=os.path.join(ROOT, "build", "win32", "j2534-helper", "j2534-helper.exe"))
    ap.add_argument("--quick", action="store_true", help="fewer requests and shorter runs (a smoke run)")
    ap.add_argument("--json", help="also write the raw figures to this file")
    args = ap.parse_args()

    b = Bench(args)
    try:
        b.machine()
        b.start_to_listening()
        b.memory_and_latency()
        b.exchanges()
        b.concurrency()
        b.micro()
        b.sizes()
        with open("/proc/loadavg") as f:
            b.results["machine"]["load_after"] = f.read().split()[0]
        text = b.report()
    finally:
        b.close()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(b.results, f, indent=1, default=str)
    print(text)


if __name__ == "__main__":
    main()
