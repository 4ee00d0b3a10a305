"""The real `quillmark` window under Xvfb, driven through WebKitWebDriver.

The test starts its own X server, D-Bus session bus (single-instance forwarding goes through it)
and WebDriver on free loopback ports, in a temporary HOME, and stops them all. Everything the
application would hand to the desktop's browser is written to a file instead (automation only).

Environment: QUILLMARK_BIN, QUILLMARK_WEBDRIVER, QUILLMARK_XVFB; QUILLMARK_SCREENSHOTS=<dir> also
saves the window in light and dark.
"""
import base64
import glob
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BIN = os.environ.get("QUILLMARK_BIN", "../../build/src/host/quillmark")
DRIVER = os.environ.get("QUILLMARK_WEBDRIVER", "/usr/bin/WebKitWebDriver")
XVFB = os.environ.get("QUILLMARK_XVFB", "/usr/bin/Xvfb")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
START_PAGE = "quillmark-app://app/index.html"
SENTENCE = "Ātrā brūnā lapsa lec pāri slinkajam sunim"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, probe, timeout=20.0, every=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except Exception as e:  # not there yet
            last = e
        time.sleep(every)
    raise AssertionError(f"{what}: last seen {last!r}")


class Session:
    """A WebDriver session with the application (plain HTTP + JSON)."""

    def __init__(self, port, env, args=()):
        self.base = f"http://127.0.0.1:{port}"
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.abspath(BIN), "args": ["--automation", *args]}}}}
        self.id = self.http("POST", "/session", caps)["sessionId"]

    def http(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return json.loads(res.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:400]!r}") from None

    def cmd(self, method, path, body=None):
        return self.http(method, f"/session/{self.id}{path}", body)

    def js(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def call(self, method, params=None):
        """A bridge request from the page, as the views make it."""
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.quillmark.call(arguments[0], arguments[1]).then("
            "  (r) => done({ok: r}), (e) => done({error: String(e)}));",
            method, params or {})

    def find(self, css):
        return self.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def find_xpath(self, xpath):
        return self.cmd("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]

    def click(self, element):
        self.cmd("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.cmd("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))


class DesktopWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.tmp = tempfile.mkdtemp(prefix="qm-host-")
        cls.procs = []
        home = os.path.join(cls.tmp, "home")
        run_dir = os.path.join(cls.tmp, "run")
        cls.downloads = os.path.join(cls.tmp, "Lejupielādes")
        cls.opened = os.path.join(cls.tmp, "opened.txt")
        for d in (home, run_dir, cls.downloads):
            os.makedirs(d, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "DISPLAY", "WEBKIT_"))}
        env.update({
            "HOME": home, "XDG_RUNTIME_DIR": run_dir,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_DOWNLOAD_DIR": cls.downloads,
            "QUILLMARK_AUTOMATION_OPEN_LOG": cls.opened,
            "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8",
        })
        # The X server picks a free display and says which.
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen([XVFB, "-displayfd", str(write_fd), "-screen", "0", "1280x860x24",
                                 "-nolisten", "tcp"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.procs.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        cls.procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        # A web app origin on loopback publishing a newer version, signed with a key of the test's.
        site = os.path.join(cls.tmp, "site")
        os.makedirs(os.path.join(site, "download"))
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(cls.tmp, "update.pub"),
                        "-s", os.path.join(cls.tmp, "update.key")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(cls.tmp, "update.pub"), "rb") as f:
            env["QUILLMARK_UPDATE_KEY"] = base64.b64encode(f.read()).decode()
        site_port = free_port()
        with open(os.path.join(site, "download", "latest.json"), "w") as f:
            platform = "linux-" + os.uname().machine.replace("arm64", "aarch64")
            json.dump({"version": "1.0.9", "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                       "platforms": {platform: {
                           "url": f"http://127.0.0.1:{site_port}/download/quillmark",
                           "signature": ""}}}, f)
        cls.procs.append(subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(site_port),
             "--directory", site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        env["QUILLMARK_WEB_APP_ORIGIN"] = f"http://127.0.0.1:{site_port}"
        wait_until("the update site", lambda: urllib.request.urlopen(
            env["QUILLMARK_WEB_APP_ORIGIN"] + "/download/latest.json", timeout=2))
        cls.env = env
        port = free_port()
        cls.driver_log = open(os.path.join(cls.tmp, "driver.log"), "w")
        driver = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1"], env=env,
                                  stdout=cls.driver_log, stderr=subprocess.STDOUT)
        cls.procs.append(driver)
        wait_until("WebDriver listening",
                   lambda: urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=2))
        cls.port = port
        cls.s = Session(port, env)
        cls.app_dir = os.path.join(home, "data", "quillmark")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.s.http("DELETE", f"/session/{cls.s.id}", timeout=10)
        except Exception:
            pass
        for p in reversed(cls.procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        cls.driver_log.close()
        if os.environ.get("QUILLMARK_KEEP_TMP"):
            print("kept", cls.tmp)
        else:
            shutil.rmtree(cls.tmp, ignore_errors=True)
        print(f"host window tests took {time.monotonic() - cls.started:.1f} s")

    def app_ready(self):
        s = self.s
        wait_until("the main layout",
                   lambda: s.js("return !!document.querySelector('[data-testid=\"app\"]')"), 30)

    def open_note_id(self):
        return wait_until("a note open", lambda: self.s.js(
            "const m = /note=([^&]+)/.exec(location.hash); return m && m[1]"))

    def new_note(self):
        s = self.s
        shown = s.js("return location.hash")
        s.click(s.find('[data-testid="new-note"]'))
        wait_until("the new note opened",
                   lambda: s.js("return location.hash.includes('note=') && location.hash !== arguments[0]",
                                shown))
        note = self.open_note_id()
        editor = wait_until("its editor", lambda: s.find(
            f'[data-testid="editor"][data-note-id="{note}"] .ProseMirror'))
        return note, editor

    def test_1_opens_local_only_and_a_note_is_written(self):
        s = self.s
        self.app_ready()
        self.assertEqual(s.js("return location.href"), START_PAGE)
        self.assertTrue(s.js("return document.documentElement.classList.contains('desktop-host')"))
        self.assertEqual(s.call("getSession")["ok"]["screen"], "open")
        # The newer version the web app publishes is offered once, with its action.
        offer = wait_until("the update offer", lambda: s.js(
            "const t = [...document.querySelectorAll('[data-testid=\"toast\"]')]"
            ".find((t) => t.textContent.includes('Pieejama jauna versija 1.0.9'));"
            "return t && [...t.querySelectorAll('button')].map((b) => b.textContent)"), 10)
        self.assertIn("Atjaunināt", offer)
        # Reminders may notify: the desktop's notifications are the application's own.
        self.assertEqual(s.js("return Notification.permission"), "granted")
        # The start page carries the policy as a meta element too.
        policy = s.js("return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]')"
                      "?.content")
        self.assertIn("object-src 'none'", policy)

        note, editor = self.new_note()
        s.click(editor)
        s.type(editor, SENTENCE)
        stored = wait_until("the text stored by the core", lambda: (
            lambda r: r.get("ok") and SENTENCE in r["ok"].get("content", "") and r["ok"])(
                s.call("getNote", {"id": note})), 10)
        self.assertIn(f"<p>{SENTENCE}</p>", stored["content"])
        # The window's size as configured (the inner size of the content).
        self.assertEqual(s.js("return [innerWidth, innerHeight]"), [1280, 820])
        shots = os.environ.get("QUILLMARK_SCREENSHOTS")
        if shots:
            # The whole screen: the window with the controls GTK draws over the page.
            os.makedirs(shots, exist_ok=True)
            for theme in ("light", "dark"):
                s.js("document.documentElement.dataset.theme = arguments[0]", theme)
                time.sleep(0.5)
                subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                                os.path.join(shots, f"desktop-{theme}.png")], check=True)
            s.js("delete document.documentElement.dataset.theme")

    def test_2_web_links_go_to_the_browser_not_into_the_window(self):
        s = self.s
        self.app_ready()
        before = s.js("return location.href")
        s.js("""
          for (const [id, href, target] of [['web', 'https://example.org/lapa?x=1', ''],
                                            ['blank', 'https://example.org/jauna', '_blank'],
                                            ['mail', 'mailto:kads@example.org', '']]) {
            const a = document.createElement('a');
            a.id = id; a.href = href; a.textContent = id;
            if (target) a.target = target;
            a.style = 'position:fixed;top:200px;left:400px;z-index:99999;font-size:30px';
            document.body.append(a);
          }""")
        for link in ("web", "blank", "mail"):
            s.js("for (const a of document.querySelectorAll('#web,#blank,#mail'))"
                 " a.style.display = a.id === arguments[0] ? '' : 'none'", link)
            s.click(s.find(f"#{link}"))
        wait_until("both web addresses handed over", lambda: len(self.opened_lines()) >= 2, 10)
        time.sleep(0.5)  # a mailto would have been handed over by now too
        self.assertEqual(sorted(self.opened_lines()),
                         ["https://example.org/jauna", "https://example.org/lapa?x=1"])
        self.assertEqual(s.js("return location.href"), before)
        # The interface's own requests to open an address are held to the backend's addresses
        # (none in local-only mode).
        refused = s.js_async("""
          const done = arguments[0];
          window.webkit.messageHandlers.quillmarkHost.postMessage(
            JSON.stringify({op: 'openAddress', url: 'https://example.org/cits'})).then(
            () => done('opened'), (e) => done(String(e)));""")
        self.assertIn("not allowed", refused)
        self.assertNotIn("https://example.org/cits", self.opened_lines())
        self.assertTrue(s.js("return !!document.querySelector('[data-testid=\"app\"]')"))
        s.js("document.querySelectorAll('#web,#blank,#mail').forEach((a) => a.remove())")

    def test_3_a_backup_lands_in_downloads_with_its_toast(self):
        s = self.s
        self.app_ready()
        s.click(s.find('[data-testid="account"]'))
        s.click(s.find_xpath("//*[@role='menuitem'][contains(., 'Lejupielādēt rezerves kopiju')]"))
        wait_until("the toast", lambda: s.js(
            "return [...document.querySelectorAll('[data-testid=\"toast\"]')]"
            ".some((t) => t.textContent.includes('Saglabāts mapē Lejupielādes'))"), 20)
        files = glob.glob(os.path.join(self.downloads, "Quillmark-*.jex"))
        self.assertEqual(len(files), 1, os.listdir(self.downloads))
        with open(files[0], "rb") as f:
            archive = f.read()
        self.assertIn(SENTENCE.encode(), archive)

    def test_3b_files_go_up_and_come_back_through_the_own_scheme(self):
        s = self.s
        self.app_ready()
        note, _ = self.new_note()
        result = s.js_async("""
          const [noteId, done] = arguments;
          (async () => {
            const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
            const start = await window.quillmark.call('beginUpload',
              {noteId, name: 'dati.bin', type: 'application/octet-stream', size: bytes.length});
            const post = () => fetch(start.address, {method: 'POST', body: bytes,
              headers: {'Content-Type': 'application/octet-stream'}});
            const up = await post();
            const stored = await up.json();
            const again = await post();
            const back = new Uint8Array(await (await fetch('/attachments/' + stored.id)).arrayBuffer());
            const same = back.length === bytes.length && back.every((b, i) => b === bytes[i]);
            const missing = (await fetch('/attachments/nav-tada')).status;
            const foreign = (await fetch('quillmark-app://other/index.html').catch(() => null))?.status ?? 'refused';
            done({address: start.address, stored, again: again.status, same, missing, foreign});
          })().catch((e) => done({error: String(e)}));""", note)
        self.assertNotIn("error", result)
        self.assertTrue(result["address"].startswith("/attachments/upload/"), result)
        self.assertEqual(result["stored"]["fileName"], "dati.bin")
        self.assertEqual(result["stored"]["size"], 70000)
        self.assertTrue(result["same"], "the bytes come back unchanged")
        self.assertEqual(result["again"], 404, "an upload address takes one file only")
        self.assertEqual(result["missing"], 404)
        self.assertNotEqual(result["foreign"], 200)

    def test_4_a_second_start_hands_its_link_to_the_running_window(self):
        s = self.s
        self.app_ready()
        # Started without a link: the first request for the start links finds none.
        self.assertEqual(s.js_async("const done = arguments[0];"
                                    "window.webkit.messageHandlers.quillmarkHost.postMessage("
                                    "JSON.stringify({op: 'currentDeepLinks'})).then((r) => done(JSON.parse(r)))"),
                         [])
        s.js("window.__seenLinks = [];"
             "window.addEventListener('quillmark:deep-link', (e) => window.__seenLinks.push(...e.detail))")
        link = "quillmark://auth-callback?code=abc123&state=xyz"
        second = subprocess.run([BIN, link], env=self.env, timeout=30, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        seen = wait_until("the link in the first window", lambda: s.js("return window.__seenLinks"), 10)
        self.assertEqual(seen, [link])

    def test_5_closing_right_after_typing_keeps_the_text(self):
        s = self.s
        self.app_ready()
        note, editor = self.new_note()
        s.click(editor)
        last = "Pēdējie vārdi pirms aizvēršanas"
        s.type(editor, last)
        # Within the 400 ms save delay: the window is asked to close at once.
        s.cmd("DELETE", "/window")
        wait_until("the application gone", lambda: not self._app_running(), 20)
        rows = []
        for db in glob.glob(os.path.join(self.app_dir, "*.sqlite")):
            con = sqlite3.connect(db)
            if con.execute("SELECT 1 FROM sqlite_master WHERE name = 'notes'").fetchone():
                rows += [bytes(r[0]) for r in
                         con.execute("SELECT data FROM notes WHERE id = ?", (note,))]
            con.close()
        self.assertEqual(len(rows), 1)
        self.assertIn(last.encode(), rows[0])

    def test_6_a_link_that_starts_the_application_goes_to_its_first_request_only(self):
        link = "quillmark://auth-callback?code=pirmais#state=1"
        try:
            self.s.http("DELETE", f"/session/{self.s.id}", timeout=10)
        except Exception:
            pass
        s = self.__class__.s = Session(self.port, self.env, [link])
        self.app_ready()
        # The application asks for its start links as it mounts (sign-in callbacks); a later
        # request gets nothing, so a link is never handled twice.
        ask = ("const done = arguments[0];"
               "window.webkit.messageHandlers.quillmarkHost.postMessage("
               "JSON.stringify({op: 'currentDeepLinks'})).then((r) => done(JSON.parse(r)))")
        self.assertEqual(s.js_async(ask), [], "taken by the application's own first request")

    def opened_lines(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def _app_running(self):
        for stat in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(stat, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and argv[0] == os.path.abspath(BIN).encode() and b"--automation" in argv:
                env_path = stat.replace("cmdline", "environ")
                try:
                    with open(env_path, "rb") as f:
                        if f"XDG_DOWNLOAD_DIR={self.downloads}".encode() in f.read():
                            return True
                except OSError:
                    continue
        return False


if __name__ == "__main__":
    unittest.main()
