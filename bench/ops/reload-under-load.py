#!/usr/bin/env python3
"""SIGHUP under load, as logrotate does it: a rewards-server on a loopback port serves 16 keep-alive
clients for 20 s while its log file is moved away and SIGHUP sent every half second. Prints the
requests answered, those that failed, and the request lines found across all the log files (each
request must be logged exactly once, in the file that was current then).

    bench/ops/reload-under-load.py [BUILD_DIR]      # default build/release
"""
import http.client, json, os, shutil, signal, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
server = os.path.join(build, "programs", "rewards-server", "rewards-server")
work = tempfile.mkdtemp(prefix="reload-under-load-")
log = os.path.join(work, "rewards.log")
config = os.path.join(work, "server.json")
with open(config, "w") as f:
    json.dump({"dataDir": os.path.join(work, "data"), "argon2": {"timeCost": 1, "memoryKiB": 1024},
               "log": {"file": log, "format": "json"}}, f)
port_file = os.path.join(work, "port")
proc = subprocess.Popen([server, "--config", config, "--port", "0", "--port-file", port_file],
                        stderr=subprocess.DEVNULL)
deadline = time.time() + 30
while not os.path.exists(port_file):
    if time.time() > deadline or proc.poll() is not None:
        sys.exit("the server did not start")
    time.sleep(0.05)
port = int(open(port_file).read())

answered, failed = [0] * 16, [0] * 16
stop = time.time() + 20

def client(i):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    while time.time() < stop:
        try:
            conn.request("GET", "/identity/keys")
            res = conn.getresponse()
            res.read()
            if res.status == 200:
                answered[i] += 1
            else:
                failed[i] += 1
        except Exception:
            failed[i] += 1
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)

threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
for t in threads:
    t.start()
reloads = 0
while time.time() < stop - 1:
    time.sleep(0.5)
    reloads += 1
    os.rename(log, "%s.%d" % (log, reloads))
    proc.send_signal(signal.SIGHUP)
for t in threads:
    t.join()
time.sleep(1.5)  # the log is flushed within a second
proc.send_signal(signal.SIGTERM)
status = proc.wait(timeout=30)
logged = 0
for name in os.listdir(work):
    if name.startswith("rewards.log"):
        with open(os.path.join(work, name)) as f:
            logged += sum(1 for line in f if '"message":"request"' in line)
shutil.rmtree(work, ignore_errors=True)
print("requests %d failed %d reloads %d request lines logged %d exit %d" %
      (sum(answered), sum(failed), reloads, logged, status))
sys.exit(0 if sum(failed) == 0 and logged == sum(answered) and status == 0 else 1)
