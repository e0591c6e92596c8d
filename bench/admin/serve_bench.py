#!/usr/bin/env python3
"""serve under load, against a real `quorva-admin serve` on loopback:

- a program's page and its API over a large audit log (500 MB unless MB
  says otherwise: years of earlier months, then this month's starts at its
  end): the first request, the next ones, one after 1 MB was appended, and
  the overview while 8 viewers poll the program's page; then a log of the
  same size that is all this month's;
- an authorized client's answers alone and with 200 idle and 40 slow
  (a byte every quarter second) connections from other addresses, and the
  server's memory around eight floods of 8,000-byte header lines.

  serve_bench.py QUORVA_ADMIN KIT_DIR [MB]

Run it against another build's quorva-admin to compare (the kit is only
copied, any build's does). A request that gets no answer within 10 s
counts as timed out.
"""
import concurrent.futures
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ADMIN, KIT = sys.argv[1], sys.argv[2]
MB = int(sys.argv[3]) if len(sys.argv) > 3 else 500
TOKEN = "bench-secret"


def admin(env, con, *args):
    subprocess.run([ADMIN, "--console", con, *args], env=env, check=True,
                   capture_output=True, timeout=120)


def make_share(root):
    apps, con = os.path.join(root, "APPS"), os.path.join(root, "CON")
    os.makedirs(apps)
    os.makedirs(con)
    with open(os.path.join(apps, "tool"), "w") as f:
        f.write("#!/bin/sh\nexec sleep 60\n")
    os.chmod(os.path.join(apps, "tool"), 0o755)
    env = dict(os.environ, QUORVA_DRIVES="F=" + root)
    admin(env, con, "setup", "F:\\LOG", "--kit", KIT)
    admin(env, con, "install", "--name", "TOOL", "--path", "F:\\APPS",
          "--type", "DOS", "--limit", "4")
    with open(os.path.join(root, "token"), "w") as f:
        f.write(TOKEN + "\n")
    return con, env


def write_log(path, megabytes):
    """Earlier years' lines up to `megabytes`, then 3,000 of this month."""
    today = time.localtime()
    rows = []
    for m in range(1, 13):
        for d in range(1, 29):
            rows.append(f"{m:02d}/{d:02d}/{(today.tm_year - 3) % 100:02d},"
                        f"09:15:02,JSMITH,SALES,002,RUN, F:\\APPS\\TOOL\r\n")
    block = "".join(rows).encode()
    with open(path, "wb") as f:
        for _ in range(megabytes * 1000000 // len(block)):
            f.write(block)
        for i in range(3000):
            f.write(f"{today.tm_mon:02d}/{1 + i % today.tm_mday:02d}/"
                    f"{today.tm_year % 100:02d},10:00:00,ANN,PC,{1 + i % 5:03d},"
                    f"RUN, F:\\APPS\\TOOL\r\n".encode())


class Server:
    def __init__(self, con, env):
        self.proc = subprocess.Popen(
            [ADMIN, "--console", con, "serve", "--listen", "127.0.0.1:0",
             "--token-file", os.path.join(os.path.dirname(con), "token")],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.url = line.strip().split(" on ")[-1].rstrip("/")
        self.port = int(self.url.rsplit(":", 1)[1])

    def memory_kib(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def timed_get(url, path):
    """Seconds for one authorized request, or None when it timed out."""
    req = urllib.request.Request(url + path, headers={"Authorization": "Bearer " + TOKEN})
    t = time.monotonic()
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            r.read()
    except (urllib.error.URLError, socket.timeout, ConnectionError):
        return None
    return time.monotonic() - t


def report(what, times):
    done = [t for t in times if t is not None]
    lost = len(times) - len(done)
    if not done:
        print(f"{what:58s} all {lost} timed out")
        return
    print(f"{what:58s} median {1000 * statistics.median(done):8.1f} ms, "
          f"max {1000 * max(done):8.1f} ms ({len(done)} answered, {lost} timed out)")


def audit_log_pages(server, log):
    for path in ("/program/0", "/api/program/0"):
        report(f"{path}, first request", [timed_get(server.url, path)])
        report(f"{path}, next 20", [timed_get(server.url, path) for _ in range(20)])
    with open(log, "ab") as f:
        today = time.localtime()
        line = (f"{today.tm_mon:02d}/{today.tm_mday:02d}/{today.tm_year % 100:02d},"
                f"11:00:00,BOB,PC,003,RUN, F:\\APPS\\TOOL\r\n").encode()
        f.write(line * (1000000 // len(line)))
    report("/api/program/0 after 1 MB appended", [timed_get(server.url, "/api/program/0")])
    stop = threading.Event()

    def viewer():
        while not stop.is_set():
            timed_get(server.url, "/program/0")

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(8):
            pool.submit(viewer)
        time.sleep(0.5)
        report("/ while 8 viewers poll /program/0",
               [timed_get(server.url, "/") for _ in range(20)])
        stop.set()


def all_this_month(server, log, megabytes):
    """The worst case for reading from the end: the whole log is this
    month's (a user who filled it), replaced while serve runs."""
    today = time.localtime()
    line = (f"{today.tm_mon:02d}/{today.tm_mday:02d}/{today.tm_year % 100:02d},"
            f"12:00:00,EVE,PC,001,RUN, F:\\APPS\\TOOL\r\n").encode()
    block = line * 10000
    with open(log + ".new", "wb") as f:
        for _ in range(megabytes * 1000000 // len(block)):
            f.write(block)
    os.replace(log + ".new", log)
    report(f"/api/program/0, {megabytes} MB all this month, first request",
           [timed_get(server.url, "/api/program/0")])
    report(f"/api/program/0, {megabytes} MB all this month, next 20",
           [timed_get(server.url, "/api/program/0") for _ in range(20)])


def slow_clients(server):
    report("/api/status alone", [timed_get(server.url, "/api/status") for _ in range(30)])
    idle = [socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                     source_address=(f"127.0.0.{2 + i % 4}", 0))
            for i in range(200)]
    slow = [socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                     source_address=("127.0.0.6", 0))
            for _ in range(40)]
    for s in slow:
        s.sendall(b"GET / HTTP/1.1\r\nX-Slow: ")
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            for s in slow:
                try:
                    s.send(b"a")
                except OSError:
                    pass
            time.sleep(0.25)

    t = threading.Thread(target=trickle)
    t.start()
    report("/api/status, 200 idle and 40 slow clients connected",
           [timed_get(server.url, "/api/status") for _ in range(10)])
    stop.set()
    t.join()
    for s in idle + slow:
        s.close()
    before = server.memory_kib("VmRSS")
    with open(f"/proc/{server.proc.pid}/clear_refs", "w") as f:
        f.write("5")  # the peak from here on

    def flood(source):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=20,
                                     source_address=(source, 0))
        try:
            s.sendall(b"GET / HTTP/1.1\r\n")
            line = b"X-Flood: " + b"a" * 8000 + b"\r\n"
            for _ in range(25000):
                s.sendall(line)
        except OSError:
            pass
        s.close()

    floods = [threading.Thread(target=flood, args=(f"127.0.0.{20 + i}",)) for i in range(8)]
    for f in floods:
        f.start()
    for f in floods:
        f.join(120)
    print(f"{'memory around 8 floods of 25,000 x 8,000-byte header lines':58s} "
          f"{before / 1024:.1f} MiB before, peak {server.memory_kib('VmHWM') / 1024:.1f} MiB, "
          f"{server.memory_kib('VmRSS') / 1024:.1f} MiB after")


def main():
    root = tempfile.mkdtemp(prefix="quorva-serve-bench-")
    try:
        con, env = make_share(root)
        log = os.path.join(root, "LOG", "0.AUD")
        write_log(log, MB)
        print(f"{ADMIN}: audit log of {os.path.getsize(log) / 1e6:.0f} MB")
        server = Server(con, env)
        try:
            audit_log_pages(server, log)
            all_this_month(server, log, MB)
            slow_clients(server)
        finally:
            server.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
