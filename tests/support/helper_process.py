"""The built helper as the Python tests run it: a scratch HOME whose only
installed driver is the simulated one, the simulator's call trace in the
scratch folder, and the check list the tests report from."""

import json
import os
import socket
import subprocess
import time

HOST, PORT = "127.0.0.1", 27534
SIM_NAME = "Tarnwick simulated vehicle"

failures = []


def check(ok, what):
    """Prints one result line; a failed check is kept in `failures`."""
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def port_open(port=PORT):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((HOST, port)) == 0


class Helper:
    """Starts `helper` in the folder `work` with the simulated driver `sim`
    registered as "Tarnwick simulated vehicle", and `scenario` (a JSON value)
    as the simulated vehicle when given. Its console goes to work/helper.log;
    the simulator's trace to `self.trace`. Call stop() when done."""

    def __init__(self, helper, sim, work, scenario=None):
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".passthru"))
        with open(os.path.join(home, ".passthru", "tarnwick-sim.json"), "w") as f:
            json.dump({"NAME": SIM_NAME, "VENDOR": "Tarnwick", "FUNCTION_LIB": os.path.abspath(sim)}, f)
        self.trace = os.path.join(work, "trace.jsonl")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "PASSTHRU_SIM_"))}
        env.update(HOME=home, PASSTHRU_SIM_TRACE=self.trace)
        if scenario is not None:
            path = os.path.join(work, "scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            env["PASSTHRU_SIM_SCENARIO"] = path
        self.log = open(os.path.join(work, "helper.log"), "w")
        self.proc = subprocess.Popen([os.path.abspath(helper)], env=env, cwd=work, stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def wait_listening(self, limit=30):
        """True once the port takes connections; False if the helper ended or
        `limit` seconds passed first."""
        deadline = time.monotonic() + limit
        while not port_open():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
