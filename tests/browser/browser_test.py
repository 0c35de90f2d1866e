#!/usr/bin/env python3
"""The helper as a real browser sees it.

Starts the helper (with a HOME of its own and the simulated driver as its only
installed driver), serves tests/browser/app.html from three local origins and
loads it in headless Chromium, driven over the DevTools pipe:

  http://localhost:8080  a trusted origin: /status, /devices, /open, /read and
                         the guarded /clear-dtcs, each answer exact;
  http://localhost:8081  not trusted: /clear-dtcs is refused with a 403 whose
                         body the page can read (no CORS failure);
  http://localhost:8082  marked as a public address for Chromium, the way the
                         hosted web app reaches the helper: Chromium asks for
                         the local network permission; granted, /read works.

Chromium's network log then shows a preflight for every JSON and guarded call
and none for the plain GETs; the simulator's trace shows that the refused
clear never reached the vehicle. Loopback only; port 27534 must be free.

  browser_test.py --helper build/linux/j2534-helper/j2534-helper \
                  --sim build/linux/passthru-sim/libpassthru-sim.so
"""

import argparse
import functools
import http.server
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from helper_process import PORT as HELPER_PORT, SIM_NAME, Helper, check, failures, port_open  # noqa: E402

TRUSTED, UNTRUSTED, PUBLIC = 8080, 8081, 8082
VIN_ANSWER = "62f19054524e574b303053494d30303030303432"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_pages(port):
    handler = functools.partial(Quiet, directory=HERE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON
    messages separated by NUL bytes, ours on its fd 3, its own on fd 4."""

    def __init__(self, to_browser, from_browser):
        self.wfd, self.rfd = to_browser, from_browser
        self.buf = b""
        self.next_id = 0
        self.events = []

    def _message(self, deadline):
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from Chromium")
            ready, _, _ = select.select([self.rfd], [], [], left)
            if ready:
                chunk = os.read(self.rfd, 65536)
                if not chunk:
                    raise EOFError("Chromium closed the DevTools pipe")
                self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.wfd, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            m = self._message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"].get("message")))
                return m.get("result", {})
            self.events.append(m)


def console_texts(events, session):
    """Console and log lines of one page (CORS refusals show up here)."""
    out = []
    for e in events:
        if e.get("sessionId") != session:
            continue
        p = e.get("params", {})
        if e.get("method") == "Log.entryAdded":
            out.append(p["entry"].get("text", ""))
        elif e.get("method") == "Runtime.consoleAPICalled":
            out.append(" ".join(str(a.get("value", "")) for a in p.get("args", [])))
        elif e.get("method") == "Runtime.exceptionThrown":
            out.append(p["exceptionDetails"].get("text", ""))
    return out


def run_page(cdp, url):
    """Loads `url` in a new tab and returns (outcomes, console lines)."""
    target = cdp.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = cdp.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Log.enable", "Runtime.enable", "Page.enable"):
        cdp.call(domain, session=session)
    cdp.call("Page.navigate", {"url": url}, session=session)
    wait = ("new Promise(ok => { const w = () => window.done ? window.done.then(ok) : setTimeout(w, 20); w(); })")
    res = cdp.call("Runtime.evaluate", {"expression": wait, "awaitPromise": True, "returnByValue": True},
                   session=session, timeout=60)
    outcomes = res.get("result", {}).get("value")
    time.sleep(0.2)  # let late console lines arrive
    cdp.call("Target.closeTarget", {"targetId": target})
    return outcomes, console_texts(cdp.events, session)


def expect_outcomes(origin, got, want):
    finished = isinstance(got, list) and len(got) == len(want)
    check(finished, "%s: the page finished its %d calls" % (origin, len(want)) +
          ("" if finished else " (got %s)" % json.dumps(got)))
    for g, w in zip(got or [], want):
        name, status, body = w
        exact = {"name": name, "status": status, "contentType": "application/json", "body": body}
        check(g == exact, "%s %s: %d %s" % (origin, name, status, body.strip()) +
              ("" if g == exact else " (got %s)" % json.dumps(g)))


def no_cors_message(origin, console):
    cors = [t for t in console if "CORS" in t or "Failed to fetch" in t]
    check(not cors, "%s: no CORS message in the console" % origin + (" %s" % cors if cors else ""))


def read_netlog(path):
    """From Chromium's network log (a closing bracket may be missing): the
    requests (method, url, initiator), the CORS errors, and how many local
    network access checks a public page's request to loopback went through."""
    with open(path) as f:
        text = f.read()
    try:
        log = json.loads(text)
    except ValueError:
        log = json.loads(text.rstrip().rstrip(",") + "]}")
    names = {v: k for k, v in log["constants"]["logEventTypes"].items()}
    requests, cors_errors, public_to_loopback = [], [], 0
    for e in log["events"]:
        name, params = names.get(e["type"]), e.get("params", {})
        if name == "URL_REQUEST_START_JOB":
            requests.append((params.get("method"), params.get("url"), params.get("initiator")))
        elif name == "CORS_PREFLIGHT_ERROR" or (name or "").startswith("CORS") and "cors-error" in params:
            cors_errors.append(params)
        elif name == "LOCAL_NETWORK_ACCESS_CHECK" and params.get("client_address_space") == "public" and \
                params.get("resource_address_space") == "loopback":
            public_to_loopback += 1
    return requests, cors_errors, public_to_loopback


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--helper", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()
    helper, sim = os.path.abspath(args.helper), os.path.abspath(args.sim)

    if not shutil.which(args.chromium):
        print("FAIL  Chromium not found (%s); scripts/setup.sh test installs it" % args.chromium)
        return 1
    for port in (HELPER_PORT, TRUSTED, UNTRUSTED, PUBLIC):
        if port_open(port):
            print("FAIL  port %d is already in use on 127.0.0.1" % port)
            return 1

    work = tempfile.mkdtemp(prefix="helper-browser-")
    netlog = os.path.join(work, "netlog.json")
    running = Helper(helper, sim, work)
    trace = running.trace
    browser = None
    servers = []
    try:
        if not running.wait_listening():
            print("FAIL  the helper did not start listening")
            return 1

        # Chromium with the DevTools pipe on its fds 3 and 4.
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        flags = [
            "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--user-data-dir=" + os.path.join(work, "profile"),
            "--remote-debugging-pipe", "--log-net-log=" + netlog,
            # Nothing leaves the machine: only local names resolve.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
            # The third origin stands for the hosted web app: a public address.
            "--ip-address-space-overrides=127.0.0.1:%d=public" % PUBLIC,
            "about:blank",
        ]
        shell = 'exec "$0" "$@" 3<&%d %d<&- 4>&%d %d>&-' % (to_r, to_r, from_w, from_w)
        browser = subprocess.Popen(["bash", "-c", shell, args.chromium] + flags, pass_fds=(to_r, from_w),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(work, "chromium.log"), "w"), start_new_session=True)
        os.close(to_r)
        os.close(from_w)
        cdp = DevTools(to_w, from_r)
        print("browser: " + cdp.call("Browser.getVersion", timeout=60).get("product", "?"))

        servers = [serve_pages(p) for p in (TRUSTED, UNTRUSTED, PUBLIC)]

        # 1. The web app's path from the trusted development origin.
        dll = json.dumps(sim)
        got, console = run_page(cdp, "http://localhost:%d/app.html?plan=full" % TRUSTED)
        expect_outcomes("trusted", got, [
            ("status", 200, '{"app":"tarnwick-j2534","connected":false,"device":"","version":"1.11.0"}\n'),
            ("devices", 200, '{"devices":[{"Name":"%s","Vendor":"Tarnwick","Dll":%s}]}\n' % (SIM_NAME, dll)),
            ("open", 200, '{"device":"%s"}\n' % SIM_NAME),
            ("read", 200, '{"response":"%s"}\n' % VIN_ANSWER),
            ("clear-wrong-confirm", 400, '{"error":"Explicit clear confirmation required"}\n'),
            ("clear", 200, '{"response":"54"}\n'),
            ("status-after", 200,
             '{"app":"tarnwick-j2534","connected":true,"device":"%s","version":"1.11.0"}\n' % SIM_NAME),
        ])
        no_cors_message("trusted", console)

        # 2. The guarded call from an origin that is not trusted.
        got, console = run_page(cdp, "http://localhost:%d/app.html?plan=clear" % UNTRUSTED)
        expect_outcomes("untrusted", got,
                        [("clear", 403, '{"error":"Clearing is only permitted from Tarnwick"}\n')])
        no_cors_message("untrusted", console)

        # 3. A page on a public address, once the user has allowed local
        # network access (Chromium asks before a public page may reach 127.0.0.1).
        granted = None
        for permission in ("loopbackNetwork", "localNetworkAccess", "localNetwork"):
            try:
                cdp.call("Browser.grantPermissions",
                         {"permissions": [permission], "origin": "http://localhost:%d" % PUBLIC})
                granted = permission
                break
            except RuntimeError:
                continue
        if check(granted is not None, "public: Chromium takes a local network permission grant"):
            got, console = run_page(cdp, "http://localhost:%d/app.html?plan=read" % PUBLIC)
            expect_outcomes("public (%s granted)" % granted, got, [
                ("status", 200,
                 '{"app":"tarnwick-j2534","connected":true,"device":"%s","version":"1.11.0"}\n' % SIM_NAME),
                ("read", 200, '{"response":"%s"}\n' % VIN_ANSWER),
            ])
            no_cors_message("public", console)

        try:
            cdp.call("Browser.close", timeout=10)
        except (EOFError, TimeoutError, RuntimeError):
            pass
        try:
            browser.wait(20)
        except subprocess.TimeoutExpired:
            pass
    finally:
        for s in servers:
            s.shutdown()
        if browser and browser.poll() is None:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()
        running.stop()

    # What went over the wire: a preflight before every JSON or guarded call,
    # none before the plain GETs, and no preflight refused.
    requests, cors_errors, public_to_loopback = read_netlog(netlog)
    to_helper = [(m, u.split(str(HELPER_PORT), 1)[1], i) for m, u, i in requests
                 if u and u.startswith("http://127.0.0.1:%d/" % HELPER_PORT)]
    # (Whether Chromium reuses a preflight for the second clear is its own affair.)
    preflights = sorted(set((path, origin) for m, path, origin in to_helper if m == "OPTIONS"))
    o = lambda port: "http://localhost:%d" % port
    want = sorted([("/open", o(TRUSTED)), ("/read", o(TRUSTED)), ("/clear-dtcs", o(TRUSTED)),
                   ("/clear-dtcs", o(UNTRUSTED))] + ([("/read", o(PUBLIC))] if granted else []))
    check(preflights == want, "preflights sent %s" % want + ("" if preflights == want else " (got %s)" % preflights))
    check(cors_errors == [], "no CORS error in the network log" + (" %s" % cors_errors if cors_errors else ""))
    if granted:
        check(public_to_loopback > 0, "the public page's calls went through the local network access check")

    # The vehicle saw one clear (the trusted one) and the VIN reads.
    with open(trace) as f:
        calls = [json.loads(line) for line in f if line.strip()]
    written = [m["data"][8:] for c in calls if c["fn"] == "PassThruWriteMsgs" for m in c["msgs"]]
    check(written.count("14ffffff") == 1, "one clear reached the vehicle (written: %s)" % written)
    check(written.count("22f190") == (2 if granted else 1), "each VIN read reached the vehicle once")

    if args.keep or failures:
        print("scratch folder kept: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "browser test passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
