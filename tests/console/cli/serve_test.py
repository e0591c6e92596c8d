#!/usr/bin/env python3
"""serve end to end: a real `quorva-admin serve` on a loopback port over a
share the tool itself set up, real stubs holding slots, real HTTP clients,
promtool on /metrics and the pages in headless Chromium; hostile clients
(slow, idle, many, header floods, every method) with an authorized client
answered meanwhile and the server's memory measured; HTTPS with a
certificate made here.

  serve_test.py QUORVA_ADMIN KIT_DIR OUT_DIR [PROMTOOL] [CHROMIUM]

OUT_DIR receives the screenshot of the program page (status-page.png).
"""
import base64
import concurrent.futures
import heapq
import json
import os
import random
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

ADMIN, KIT, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
PROMTOOL = sys.argv[4] if len(sys.argv) > 4 else shutil.which("promtool")
CHROMIUM = sys.argv[5] if len(sys.argv) > 5 else shutil.which("chromium")
HOSTILE = "<script>alert(1)</script>&\"'"


def wait_for(condition, seconds=15.0, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


class Share:
    """A console directory, a log directory and a program, as `setup` and
    `install` lay them out on drive F: (QUORVA_DRIVES)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quorva-serve-")
        self.apps = os.path.join(self.root, "APPS")
        self.con = os.path.join(self.root, "CON")
        os.makedirs(self.apps)
        os.makedirs(self.con)
        for name in ("tool", "calc"):
            path = os.path.join(self.apps, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\nexec sleep "${1:-60}"\n')
            os.chmod(path, 0o755)
        self.env = dict(os.environ, QUORVA_DRIVES="F=" + self.root)
        self.admin("setup", "F:\\LOG", "--kit", KIT)
        self.admin("env", "--user-var", "QTESTUSER")
        self.admin("install", "--name", "TOOL", "--path", "F:\\APPS", "--type",
                   "DOS", "--limit", "2", "--desc", "Word Processor")
        self.admin("install", "--name", "CALC", "--path", "F:\\APPS", "--type",
                   "DOS", "--limit", "1", "--desc", HOSTILE[:19])
        self.users = []
        # A month of starts of TOOL so far, one to four users at once: its
        # page's graph has bars within and over the limit.
        today = time.localtime()
        with open(os.path.join(self.root, "LOG", "0.AUD"), "w", newline="") as f:
            for day in range(1, today.tm_mday + 1):
                for n in range(1, 1 + (day * 7) % 4 + 1):
                    f.write(f"{today.tm_mon:02d}/{day:02d}/{today.tm_year % 100:02d},"
                            f"09:{n:02d}:00,USER{n},PC{n},{n:03d},RUN, F:\\APPS\\TOOL\r\n")

        # Three weeks of sessions of TOOL, ending yesterday: arrivals in
        # working hours through its Limit of 2, first come first served,
        # some waiting and some giving up; the log in the order uses ended.
        rng = random.Random(33)
        busy, lines = [], []
        midnight = time.mktime(time.strptime(time.strftime("%Y-%m-%d"), "%Y-%m-%d"))
        stamp = lambda t: time.strftime("%m/%d/%y,%H:%M:%S", time.localtime(t))
        for back in range(21, 0, -1):
            day = midnight - back * 86400 + 3600  # an hour in: summer time aside
            weekend = time.localtime(day).tm_wday >= 5
            for arrival in sorted(day + 7 * 3600 + rng.randrange(9 * 3600)
                                  for _ in range(3 if weekend else 14)):
                free = arrival if len(busy) < 2 else max(arrival, busy[0])
                patience = rng.randrange(300, 1800)
                user = f"USER{rng.randrange(8)}"
                if free - arrival > patience:
                    start = end = arrival + patience
                    how, status = "CANCEL", "124"
                else:
                    if len(busy) >= 2:
                        heapq.heappop(busy)
                    start, end = free, free + rng.randrange(900, 3 * 3600)
                    heapq.heappush(busy, end)
                    how, status = ("WAIT-RUN" if start > arrival else "RUN"), "0"
                lines.append((end, f"{stamp(start)},{stamp(end)},{user},PC,WS-{user},"
                                   f"{int(start - arrival)},{how},{status},EXACT\r\n"))
        with open(os.path.join(self.root, "LOG", "0.SES"), "w", newline="") as f:
            f.writelines(text for _, text in sorted(lines))

    def admin(self, *args, check=True):
        r = subprocess.run([ADMIN, "--console", self.con, *args], env=self.env,
                           capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"{args}: {r.returncode} {r.stderr}")
        return r

    def status(self):
        return json.loads(self.admin("status", "--json").stdout)

    def start_user(self, program, user_id):
        """A user's start of the metered program: its stub holds a slot
        while the program sleeps."""
        env = dict(self.env, QTESTUSER=user_id)
        p = subprocess.Popen([os.path.join(self.apps, program), "60"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        self.users.append(p)
        return p

    def close(self):
        for p in self.users:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Server:
    def __init__(self, share, *args):
        self.proc = subprocess.Popen(
            [ADMIN, "--console", share.con, "serve", *args], env=share.env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if "://" not in line:
            raise AssertionError("serve did not start: " + line +
                                 self.proc.stderr.read())
        self.url = line.strip().split(" on ")[-1].rstrip("/")
        self.url = self.url.replace("0.0.0.0", "127.0.0.1")
        self.port = int(self.url.rsplit(":", 1)[1])

    def reset_peak_memory(self):
        """VmHWM from now on is the peak since this call."""
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def memory_kib(self, field):
        """VmRSS (now) or VmHWM (the peak so far) of the server, in KiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(field + " not in /proc/PID/status")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def request(url, method="GET", headers=None, data=None, context=None):
    req = urllib.request.Request(url, method=method, headers=headers or {},
                                 data=data)
    try:
        with urllib.request.urlopen(req, timeout=20, context=context) as r:
            return r.status, dict(r.headers), r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode("utf-8")


# The headers every answer carries, whoever made it (the pages or the server).
SECURITY_HEADERS = ("content-security-policy", "x-content-type-options",
                    "referrer-policy", "cache-control")
TOKEN = "c0ffee-secret"


def connect(port, source="127.0.0.1"):
    """A connection from a loopback address of the test's choosing (every
    127.x.y.z is this machine): a client of its own for the server."""
    return socket.create_connection(("127.0.0.1", port), timeout=20,
                                    source_address=(source, 0))


def read_answer(sock):
    """One answer: (status, headers by lower-case name, body), or (None, {},
    the bytes) when the connection ends without one."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return None, {}, data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), headers, body


def select_readable(sock):
    return bool(select.select([sock], [], [], 0)[0])


def exchange(port, data, source="127.0.0.1"):
    with connect(port, source) as sock:
        sock.sendall(data)
        return read_answer(sock)


def closed_by_server(sock):
    """True once the server has closed the connection (whatever it said
    before); waits at most the socket's timeout."""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def make_certificate(directory, name):
    """A self-signed certificate for 127.0.0.1 and its key, made here."""
    cert = os.path.join(directory, name + ".crt")
    key = os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def write_token(share):
    path = os.path.join(share.root, "token")
    with open(path, "w") as f:
        f.write(TOKEN + "\n")
    return path


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.share = Share()
        cls.server = Server(cls.share, "--listen", "127.0.0.1:0")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.share.close()

    def get(self, path, **kw):
        return request(self.server.url + path, **kw)

    def test_api_and_metrics_are_the_status_commands(self):
        status, headers, body = self.get("/api/status")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(body, self.share.admin("status", "--json").stdout)
        status, headers, body = self.get("/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(body, self.share.admin("status", "--prometheus").stdout)
        if PROMTOOL:
            r = subprocess.run([PROMTOOL, "check", "metrics"], input=body,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_new_holder_shows_at_the_next_request(self):
        before = {e["number"]: e["current"] for e in json.loads(self.get("/api/status")[2])}
        self.share.start_user("tool", "<b>ANN&\"</b>")
        self.assertTrue(wait_for(lambda: self.share.status()[0]["current"] == before[0] + 1))
        # The page reuses a reading for at most a second.
        self.assertTrue(wait_for(
            lambda: json.loads(self.get("/api/status")[2])[0]["current"] == before[0] + 1,
            seconds=3))
        status, _, page = self.get("/program/0")
        self.assertEqual(status, 200)
        # A slot keeps the first 8 characters of the user id.
        self.assertIn("<li>&lt;b&gt;ANN&amp;&quot;</li>", page)
        self.assertNotIn("<b>ANN", page)
        program = json.loads(self.get("/api/program/0")[2])
        self.assertIn("<b>ANN&\"", program["holders"])
        self.assertEqual(program["status"], self.share.status()[0])

    def test_hostile_description_arrives_inert(self):
        for path in ("/", "/program/1"):
            status, headers, page = self.get(path)
            self.assertEqual(status, 200)
            self.assertNotIn("<script>alert", page)
            self.assertIn("&lt;script&gt;alert", page)
            csp = headers["Content-Security-Policy"]
            self.assertIn("script-src 'self'", csp)
            self.assertNotIn("unsafe-inline", csp)
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_every_method_but_get_and_head_is_refused(self):
        refused = [
            b"POST /api/status HTTP/1.1\r\nHost: t\r\n\r\n",
            b"POST /api/status HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello",
            b"PUT /api/status HTTP/1.1\r\nHost: t\r\n\r\n",
            b"PATCH / HTTP/1.1\r\nHost: t\r\n\r\n",
            b"DELETE / HTTP/1.1\r\nHost: t\r\n\r\n",
            b"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
            b"TRACE / HTTP/1.1\r\nHost: t\r\n\r\n",
            b"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
            b"BREW /pot HTTP/1.1\r\nHost: t\r\n\r\n",
            b"POST /api/status HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
        ]
        for raw in refused:
            status, headers, body = exchange(self.server.port, raw)
            what = raw.split(b" ")[0].decode()
            self.assertEqual(status, 405, raw)
            self.assertEqual(headers.get("allow"), "GET, HEAD", what)
            self.assertEqual(headers.get("connection"), "close", what)
            for h in SECURITY_HEADERS:
                self.assertIn(h, headers, what)
        status, _, body = self.get("/", method="HEAD")
        self.assertEqual((status, body), (200, ""))

    def test_every_answer_carries_the_security_headers(self):
        cases = [
            (b"GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n", 404),
            (b"GET\r\n\r\n", 400),
            (b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: t\r\n\r\n", 414),
            (b"GET / HTTP/1.1\r\n" + b"X-Many: 1\r\n" * 101 + b"\r\n", 431),
            (b"GET /api/status HTTP/1.1\r\nHost: t\r\n\r\n", 200),
            (b"GET /static/status.js HTTP/1.1\r\nHost: t\r\n\r\n", 200),
        ]
        for raw, want in cases:
            status, headers, _ = exchange(self.server.port, raw)
            self.assertEqual(status, want, raw[:40])
            for h in SECURITY_HEADERS:
                self.assertIn(h, headers, raw[:40])

    def test_fifty_clients_at_once(self):
        paths = ["/", "/api/status", "/program/0", "/metrics", "/api/program/1"] * 10
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            results = list(pool.map(lambda p: self.get(p)[0], paths))
        self.assertEqual(results, [200] * 50)

    def test_the_page_refreshes_itself_in_chromium(self):
        if not CHROMIUM:
            self.skipTest("no chromium")
        with Browser() as b:
            b.open(self.server.url + "/")
            current = ("document.querySelector('tr[data-number=\"1\"] "
                       "td[data-key=\"current\"]').textContent")
            self.assertEqual(b.eval(current), "0")
            self.assertIn("Word Processo", b.eval("document.querySelector('#status').textContent"))
            self.share.start_user("calc", "BOB")
            self.assertTrue(wait_for(lambda: b.eval(current) == "1", seconds=20),
                            "the overview did not show the new holder")
            self.assertGreater(int(b.eval("document.body.dataset.refreshes")), 0)
            # The description's text reached the page as text.
            self.assertIn("<script>alert", b.eval(
                "document.querySelector('tr[data-number=\"1\"] "
                "td[data-key=\"label\"]').textContent"))
            b.open(self.server.url + "/program/1")
            self.assertEqual(b.eval("document.querySelectorAll('#graph rect.bar').length"), 31)
            self.assertTrue(wait_for(
                lambda: "BOB" in b.eval("document.querySelector('#holders').textContent")))
            self.assertTrue(wait_for(
                lambda: int(b.eval("document.body.dataset.refreshes")) > 0))
            self.assertEqual(b.csp_violations(), [])
            # The picture for the README: the overview, then a program with
            # a month of use.
            with open(os.path.join(OUT, "status-overview.png"), "wb") as f:
                b.open(self.server.url + "/")
                f.write(b.screenshot(height=260))
            b.open(self.server.url + "/program/0")
            over = b.eval("document.querySelectorAll('#graph rect.bar[fill=\"rgb(200,0,0)\"],"
                          " #graph rect.bar[fill=\"rgb(255,0,0)\"]').length")
            self.assertGreater(over, 0, "no bar over the limit in the graph")
            with open(os.path.join(OUT, "status-page.png"), "wb") as f:
                f.write(b.screenshot(height=1000))

    def test_usage_charts_in_chromium(self):
        if not CHROMIUM:
            self.skipTest("no chromium")
        # Drawn pixels of each canvas of the page's usage section.
        drawn = ("Array.from(document.querySelectorAll('canvas')).map((c) => {"
                 " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                 " let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++;"
                 " return n; })")
        with Browser() as b:
            b.open(self.server.url + "/program/0")
            self.assertTrue(wait_for(lambda: b.eval("document.body.dataset.charts") == "3",
                                     seconds=20), b.eval("document.body.dataset.charts"))
            pixels = b.eval(drawn)
            self.assertEqual(len(pixels), 3)
            for n in pixels:
                self.assertGreater(n, 2000, pixels)
            # The replay's table: the log's waits, then Limits 1 to 4.
            limits = b.eval("Array.from(document.querySelectorAll('#what-if tbody tr'))"
                            ".map((tr) => tr.cells[0].textContent + ' ' + tr.cells[1].textContent)")
            self.assertEqual(limits, ["2 the log", "1 the replay", "2 the replay",
                                      "3 the replay", "4 the replay"])
            # The page's figures are /api/usage/0's, which are usage --json's.
            api = json.loads(self.get("/api/usage/0")[2])
            start = time.strftime("%Y-%m-%d", time.localtime(time.time() - 27 * 86400))
            end = time.strftime("%Y-%m-%d")
            cli = json.loads(self.share.admin("usage", "0", "--by", "hour", "--from", start,
                                              "--to", end, "--what-if", "1,2,3,4",
                                              "--json").stdout)
            self.assertEqual(api, cli)
            self.assertGreater(api["waits"]["waits"], 10)
            self.assertGreater(api["waits"]["gave_up"], 0)
            b.call("Runtime.evaluate", {"expression":
                   "document.getElementById('usage').scrollIntoView()"}, session=True)
            with open(os.path.join(OUT, "program-usage.png"), "wb") as f:
                f.write(b.screenshot(height=900))
            b.open(self.server.url + "/usage?weeks=3")
            self.assertTrue(wait_for(lambda: b.eval("document.body.dataset.charts") == "1",
                                     seconds=20), b.eval("document.body.dataset.charts"))
            self.assertGreater(b.eval(drawn)[0], 2000)
            self.assertEqual(b.eval("document.querySelectorAll('#usage-table tbody tr').length"), 2)
            with open(os.path.join(OUT, "usage-page.png"), "wb") as f:
                f.write(b.screenshot(height=560))
            self.assertEqual(b.csp_violations(), [])

    def test_waiting_users_in_arrival_order(self):
        # CALC's one slot is held (by the browser test's user, or here).
        if self.share.status()[1]["current"] == 0:
            self.share.start_user("calc", "HOLDER")
            self.assertTrue(wait_for(lambda: self.share.status()[1]["current"] == 1))
        for user in ("FIRST", "<i>2nd"):
            self.share.start_user("calc", user)
            self.assertTrue(wait_for(lambda: user in self.share.admin("queue", "1").stdout))
        program = json.loads(self.get("/api/program/1")[2])
        self.assertEqual([(w["position"], w["user_id"]) for w in program["waiting"]],
                         [(1, "FIRST"), (2, "<i>2nd")])
        self.assertEqual(program["waiting"], json.loads(self.share.admin("queue", "1", "--json").stdout))
        _, _, page = self.get("/program/1")
        waiters = page[page.index('<ol id="waiters">'):]
        self.assertLess(waiters.index("<li>FIRST (**UNKNOWN**) since "),
                        waiters.index("<li>&lt;i&gt;2nd (**UNKNOWN**) since "))
        self.assertTrue(wait_for(
            lambda: json.loads(self.get("/api/status")[2])[1]["waiting"] == 2, seconds=3))

    def test_dump_dom_shows_the_programs(self):
        if not CHROMIUM:
            self.skipTest("no chromium")
        with tempfile.TemporaryDirectory() as profile:
            r = subprocess.run(
                [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                 "--user-data-dir=" + profile, "--dump-dom",
                 self.server.url + "/program/0"],
                capture_output=True, text=True, timeout=120)
        self.assertIn('<svg id="graph"', r.stdout)
        self.assertIn('data-key="limit">2<', r.stdout)


class TokenTest(unittest.TestCase):
    def setUp(self):
        self.share = Share()

    def tearDown(self):
        self.share.close()

    def test_other_addresses_need_a_token(self):
        r = subprocess.run([ADMIN, "--console", self.share.con, "serve",
                            "--listen", "0.0.0.0:0"], env=self.share.env,
                           capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertIn("--token-file", r.stderr)
        self.assertEqual(r.stdout, "")


class HostileClientTest(unittest.TestCase):
    """Clients that take their time, or take up room, before anyone knows
    who they are, against a server with a token on loopback; meanwhile the
    authorized client's answers come, and the server's memory stays put."""

    @classmethod
    def setUpClass(cls):
        cls.share = Share()
        cls.server = Server(cls.share, "--listen", "127.0.0.1:0",
                            "--token-file", write_token(cls.share))

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.share.close()

    def answered_meanwhile(self, count):
        paths = ("/", "/api/status", "/program/0")
        for i in range(count):
            status, _, _ = request(self.server.url + paths[i % 3], headers={
                "Authorization": "Bearer " + TOKEN})
            self.assertEqual(status, 200, paths[i % 3])

    def test_slow_and_idle_clients_neither_hold_it_nor_stay(self):
        port = self.server.port
        idle = [connect(port, f"127.0.0.{2 + i % 4}") for i in range(200)]
        slow = [connect(port, "127.0.0.6") for _ in range(40)]
        for sock in slow:
            sock.sendall(b"GET / HTTP/1.1\r\nX-Slow: ")
        # One byte per slow connection every quarter second, for 80 rounds
        # at most: each must be cut (408, or closed) before they end.
        answers, left = {}, list(slow)

        def trickle():
            for _ in range(80):
                for sock in list(left):
                    try:
                        sock.send(b"a")
                    except OSError:
                        answers[sock] = b""
                        left.remove(sock)
                time.sleep(0.25)
                ready = [s for s in left if select_readable(s)]
                for sock in ready:
                    try:
                        answers[sock] = sock.recv(4096)
                    except OSError:
                        answers[sock] = b""
                    left.remove(sock)
                if not left:
                    return

        t = threading.Thread(target=trickle)
        t.start()
        try:
            self.answered_meanwhile(30)
        finally:
            t.join()
        self.assertEqual(len(left), 0, "slow clients kept their connections")
        for data in answers.values():
            self.assertTrue(data == b"" or data.startswith(b"HTTP/1.1 408 "), data[:40])
        for sock in idle:
            self.assertTrue(closed_by_server(sock), "an idle connection stayed")
        for sock in idle + slow:
            sock.close()

    def test_header_floods_take_no_memory(self):
        port = self.server.port
        # The bounds, exactly: lines and bytes of a head.
        cases = [
            (b"X-Line: 1\r\n" * 100, 401),
            (b"X-Line: 1\r\n" * 101, 431),
            (b"X-Long: " + b"a" * 8000 + b"\r\n", 401),
            ((b"X-Long: " + b"a" * 8000 + b"\r\n") * 5, 431),
        ]
        for lines, want in cases:
            status, headers, _ = exchange(port, b"GET / HTTP/1.1\r\n" + lines + b"\r\n")
            self.assertEqual(status, want, (len(lines), lines.count(b"\n")))
            for h in SECURITY_HEADERS:
                self.assertIn(h, headers)
        before = self.server.memory_kib("VmRSS")
        self.server.reset_peak_memory()
        # Eight at once, each up to 25,000 lines of 8,000 bytes (200 MB): the
        # server must stop each long before its end.
        sent = []

        def flood(source):
            sock = connect(port, source)
            line = b"X-Flood: " + b"a" * 8000 + b"\r\n"
            n = 0
            try:
                sock.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n")
                for n in range(25000):
                    sock.sendall(line)
            except OSError:
                pass
            sent.append(n)
            sock.close()

        threads = [threading.Thread(target=flood, args=(f"127.0.0.{20 + i}",))
                   for i in range(8)]
        for t in threads:
            t.start()
        try:
            self.answered_meanwhile(15)
        finally:
            for t in threads:
                t.join()
        self.assertEqual(len(sent), 8)
        for n in sent:
            self.assertLess(n, 24999, "a flood of header lines was read whole")
        peak = self.server.memory_kib("VmHWM")
        self.assertLess(peak - before, 64 * 1024,
                        f"the floods took the server from {before} KiB to a peak of {peak} KiB")
        self.answered_meanwhile(3)

    def test_connections_per_client_and_in_all_are_bounded(self):
        port = self.server.port
        mine = [connect(port, "127.0.0.8") for _ in range(64)]
        status, headers, _ = exchange(port, b"", source="127.0.0.8")
        self.assertEqual(status, 503, "a client's connection beyond its bound")
        for h in SECURITY_HEADERS:
            self.assertIn(h, headers)
        # Those it kept are served; another client is served meanwhile.
        mine[0].sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
        self.assertEqual(read_answer(mine[0])[0], 401)
        self.answered_meanwhile(3)
        for sock in mine:
            sock.close()
        # More idle connections than it takes in all, from five addresses:
        # the oldest make room, a new client is answered.
        crowd = [connect(port, f"127.0.1.{1 + i // 60}") for i in range(300)]
        self.answered_meanwhile(6)
        for sock in crowd:
            sock.close()
        # A client whose connections ended is served again.
        self.assertEqual(exchange(port, b"GET / HTTP/1.1\r\nHost: t\r\n\r\n",
                                  source="127.0.0.8")[0], 401)


class TlsTest(unittest.TestCase):
    """HTTPS, as any address but loopback needs it, with a certificate made
    here; the token never crosses in clear."""

    @classmethod
    def setUpClass(cls):
        cls.share = Share()
        cls.token = write_token(cls.share)
        cls.cert, cls.key = make_certificate(cls.share.root, "serve")
        cls.server = Server(cls.share, "--listen", "0.0.0.0:0", "--token-file",
                            cls.token, "--tls-cert", cls.cert, "--tls-key", cls.key)
        cls.tls = ssl.create_default_context(cafile=cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.share.close()

    def get(self, path, headers=None):
        return request(self.server.url + path, headers=headers, context=self.tls)

    def test_the_token_is_checked_over_https(self):
        self.assertTrue(self.server.url.startswith("https://"), self.server.url)
        basic = base64.b64encode(b"admin:" + TOKEN.encode()).decode()
        for path in ("/", "/api/status", "/metrics", "/program/0"):
            status, headers, body = self.get(path)
            self.assertEqual(status, 401, path)
            self.assertIn("Basic", headers["WWW-Authenticate"])
            self.assertNotIn("CALC", body)
            for auth, want in (("Bearer " + TOKEN, 200), ("Basic " + basic, 200),
                               ("Bearer c0ffee", 401)):
                status, headers, _ = self.get(path, {"Authorization": auth})
                self.assertEqual(status, want, (path, auth))
                self.assertIn("Content-Security-Policy", headers)
        _, _, body = self.get("/api/status", {"Authorization": "Bearer " + TOKEN})
        self.assertEqual(body, self.share.admin("status", "--json").stdout)

    def test_nothing_is_answered_in_clear(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: t\r\n"
                         b"Authorization: Bearer " + TOKEN.encode() + b"\r\n\r\n")
            data = b""
            try:
                while chunk := sock.recv(65536):
                    data += chunk
            except ConnectionResetError:
                pass
        self.assertFalse(data.startswith(b"HTTP/"), data[:40])
        self.assertNotIn(b"CALC", data)

    def test_stalled_handshakes_neither_hold_it_nor_stay(self):
        stalled = [connect(self.server.port, "127.0.0.30") for _ in range(40)]
        for sock in stalled[:20]:
            sock.sendall(b"\x16\x03\x01")  # the start of a ClientHello
        for _ in range(5):
            self.assertEqual(self.get("/", {"Authorization": "Bearer " + TOKEN})[0], 200)
        for sock in stalled:
            self.assertTrue(closed_by_server(sock), "a stalled handshake stayed")
            sock.close()

    def test_other_addresses_need_https_and_a_key_that_fits(self):
        _, other_key = make_certificate(self.share.root, "other")
        cases = [
            (["--listen", "0.0.0.0:0", "--token-file", self.token], 1, "in clear"),
            (["--listen", "[::]:0", "--token-file", self.token], 1, "in clear"),
            (["--tls-cert", self.cert], 2, "--tls-key"),
            (["--tls-key", self.key], 2, "--tls-cert"),
            (["--listen", "0.0.0.0:0", "--token-file", self.token, "--tls-cert",
              self.cert, "--tls-key", other_key], 1, "does not belong"),
            (["--listen", "127.0.0.1:0", "--tls-cert", self.key + ".none",
              "--tls-key", self.key], 1, "cannot use the certificate"),
        ]
        for args, code, text in cases:
            r = subprocess.run([ADMIN, "--console", self.share.con, "serve", *args],
                               env=self.share.env, capture_output=True, text=True,
                               timeout=20)
            self.assertEqual(r.returncode, code, (args, r.stderr))
            self.assertIn(text, r.stderr, args)
            self.assertEqual(r.stdout, "", args)


class Browser:
    """Headless Chromium driven over its DevTools pipe (no port to open)."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="quorva-chromium-")
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--remote-debugging-pipe",
             "--user-data-dir=" + self.profile, "about:blank"],
            # The pipe's ends go to fds 3 and 4 after the fork, which a
            # close_fds pass would close again.
            preexec_fn=fds, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.next_id = 0
        self.buffer = b""
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Log.enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1000, "height": 760, "deviceScaleFactor": 1,
                   "mobile": False}, session=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_child, 65536)
                if not chunk:
                    raise AssertionError("chromium closed its pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def open(self, url):
        self.call("Page.navigate", {"url": url}, session=True)
        wait_for(lambda: self.eval("document.readyState") == "complete"
                 and self.eval("location.href").startswith(url))

    def eval(self, expression):
        r = self.call("Runtime.evaluate",
                      {"expression": expression, "returnByValue": True},
                      session=True)
        return r.get("result", {}).get("value")

    def csp_violations(self):
        self.eval("1")  # collect the events that came meanwhile
        return [e for e in self.events
                if e.get("method") == "Log.entryAdded"
                and "Content Security Policy" in e["params"]["entry"].get("text", "")]

    def screenshot(self, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1000, "height": height, "deviceScaleFactor": 1,
                   "mobile": False}, session=True)
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)
        return base64.b64decode(data["data"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
