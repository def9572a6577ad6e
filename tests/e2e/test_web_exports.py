"""Web exports as their makers ship them, in headless Chromium and Firefox.

A thread export, built here with emscripten's -pthread: two workers add to a
shared counter with atomics and the page shows the sum. It runs only in a
cross-origin isolated page, which the two header lines of velmar.ini make it.

A compressed build's loader page: a framework script, a WebAssembly module
and a data file stored as .gz (and .br), which the page must get decoded."""

import gzip
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import firefox_driver
from test_browser import BROWSER_TIMEOUT
from test_site_storage import ReportServer
from velmar_harness import Launcher, required_program

ISOLATION_INI = ("[Headers]\n"
                 "Cross-Origin-Opener-Policy=same-origin\n"
                 "Cross-Origin-Embedder-Policy=require-corp\n")

CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"]

COUNTER_C = r"""
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>

static atomic_int total;

static void* add(void* arg) {
  int upto = *(int*)arg;
  for (int i = 1; i <= upto; ++i) atomic_fetch_add(&total, i);
  return 0;
}

int main(void) {
  pthread_t workers[2];
  int upto = 1000;
  for (int i = 0; i < 2; ++i) pthread_create(&workers[i], 0, add, &upto);
  for (int i = 0; i < 2; ++i) pthread_join(workers[i], 0);
  printf("sum %d\n", atomic_load(&total));
  return 0;
}
"""
EXPECTED_SUM = "1001000"

THREAD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>threads</title></head><body>
<script>
REPORT
const notes = document.body.dataset;
notes.isolated = String(self.crossOriginIsolated === true);
function finish(key, value) { notes[key] = value; done(); }
addEventListener("error", (e) => finish("error", String(e.message)));
var Module = {
  print: (text) => { const m = /^sum (\\d+)$/.exec(text); if (m) finish("sum", m[1]); },
  onAbort: (what) => finish("error", String(what)),
};
</script>
<script src="counter.js"></script>
</body></html>
"""

# (module (func (export "answer") (result i32) i32.const 42))
ANSWER_WASM = bytes.fromhex("0061736d01000000" "010501600001 7f" "03020100"
                            "070a0106616e7377657200 00" "0a060104 00412a0b".replace(" ", ""))

LOADER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>loader</title></head><body>
<script>
REPORT
const notes = document.body.dataset;
function script(src) {
  return new Promise((resolve, reject) => {
    const element = document.createElement("script");
    element.src = src;
    element.onload = resolve;
    element.onerror = () => reject(new Error("cannot load " + src));
    document.body.appendChild(element);
  });
}
async function bytes(url) { return new Uint8Array(await (await fetch(url)).arrayBuffer()); }
function same(a, b) { return a.length === b.length && a.every((v, i) => v === b[i]); }
(async () => {
  try {
    await script("Build/game.framework.js.gz");
    notes.framework = String(self.frameworkValue);
    const { instance } = await WebAssembly.instantiateStreaming(fetch("Build/game.wasm.gz"));
    notes.wasm = String(instance.exports.answer());
    const original = await bytes("original.bin");
    for (const coding of CODINGS) notes[coding] = String(same(await bytes("Build/game.data." + coding), original));
  } catch (e) {
    notes.error = String(e);
  }
  done();
})();
</script>
</body></html>
"""


# Marks the page done and, where the start URL names the port of the test's
# report server after '#', sends it the notes and closes the window (which a
# script may do to a window whose history holds one page), so that the
# browser ends and the launcher with it.
REPORT_SCRIPT = """function done() {
  document.body.dataset.done = "yes";
  const port = location.hash.slice(1);
  if (!port) return;
  const status = encodeURIComponent(JSON.stringify(Object.assign({}, document.body.dataset)));
  fetch("http://127.0.0.1:" + port + "/report?status=" + status, {mode: "no-cors"})
    .catch(() => {}).finally(() => window.close());
}"""


def page_text(page):
    return page.replace("REPORT", REPORT_SCRIPT, 1)


def emscripten_cache(folder):
    """A cache folder for emcc below `folder`: the system's prebuilt libraries,
    linked in, so that whatever emcc writes lands there and not in a home."""
    system = subprocess.run(["em-config", "CACHE"], capture_output=True, text=True,
                            check=True).stdout.strip()
    cache = os.path.join(folder, "emcache")
    os.makedirs(cache)
    for entry in os.listdir(system):
        if entry != "cache.lock":
            os.symlink(os.path.join(system, entry), os.path.join(cache, entry))
    return cache


class BrowserRuns:
    """The notes a page leaves on its body, read in each browser."""

    def in_chromium(self, launcher, page):
        # Not printed at once: workers run on after the load event.
        required_program("chromium")
        reports = ReportServer()
        self.addCleanup(reports.close)
        command = [launcher.wrapper, "chromium", *CHROMIUM_FLAGS]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        command.append("--user-data-dir=" + os.path.join(launcher.base, "profile"))
        launcher.start("%s#%d" % (page, reports.port), browser=" ".join(command))
        notes = json.loads(reports.wait(1)[0])
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())
        return notes

    def in_firefox(self, launcher, page):
        required_program("firefox-esr", firefox_driver.program())
        firefox = firefox_driver.open_through(launcher, page, BROWSER_TIMEOUT)
        try:
            notes = firefox.wait_for("return document.body.dataset.done === 'yes' && "
                                     "Object.assign({}, document.body.dataset)", timeout=BROWSER_TIMEOUT)
        finally:
            firefox.quit()
        self.assertEqual(launcher.wait_exit(timeout=BROWSER_TIMEOUT), 0, launcher.stderr())
        return notes


class ThreadExport(BrowserRuns, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        required_program("emcc")
        cls.build = tempfile.mkdtemp(prefix="velmar-emcc-")
        source = os.path.join(cls.build, "counter.c")
        with open(source, "w") as f:
            f.write(COUNTER_C)
        env = dict(os.environ, EM_CACHE=emscripten_cache(cls.build))
        # -O0: the optimiser's passes need node modules that a plain install lacks.
        # The pool starts the workers before main runs, so that joining them
        # on the page's own thread cannot wait for ever.
        subprocess.run(["emcc", "-O0", "-pthread", "-sPTHREAD_POOL_SIZE=2", "-o",
                        os.path.join(cls.build, "counter.js"), source],
                       env=env, cwd=cls.build, check=True, timeout=300,
                       stdin=subprocess.DEVNULL, capture_output=True)
        cls.outputs = [name for name in os.listdir(cls.build) if name.startswith("counter.")
                       and not name.endswith(".c")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)

    def folder(self, ini):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        for name in self.outputs:
            shutil.copy(os.path.join(self.build, name), launcher.path(name))
        launcher.add_file("threads.html", page_text(THREAD_PAGE))
        if ini:
            launcher.add_file("velmar.ini", ISOLATION_INI)
        return launcher

    def check(self, run):
        notes = run(self.folder(ini=True), "threads.html")
        self.assertEqual((notes.get("isolated"), notes.get("sum")), ("true", EXPECTED_SUM), notes)
        notes = run(self.folder(ini=False), "threads.html")
        self.assertEqual(notes.get("isolated"), "false", notes)
        self.assertNotEqual(notes.get("sum"), EXPECTED_SUM, notes)

    def test_chromium(self):
        self.check(self.in_chromium)

    def test_firefox(self):
        self.check(self.in_firefox)


class CompressedBuild(BrowserRuns, unittest.TestCase):
    def folder(self):
        launcher = Launcher()
        self.addCleanup(launcher.close)
        data = os.urandom(200_000)
        codings = ["gz"]
        launcher.add_file("Build/game.framework.js.gz",
                          gzip.compress(b"self.frameworkValue = 'ran';\n" * 50))
        launcher.add_file("Build/game.wasm.gz", gzip.compress(ANSWER_WASM))
        launcher.add_file("Build/game.data.gz", gzip.compress(data))
        launcher.add_file("original.bin", data)
        if shutil.which("brotli"):
            brotli = subprocess.run(["brotli", "-c"], input=data, capture_output=True, check=True)
            launcher.add_file("Build/game.data.br", brotli.stdout)
            codings.append("br")
        launcher.add_file("loader.html", page_text(LOADER_PAGE).replace("CODINGS", repr(codings)))
        return launcher, codings

    def check(self, run):
        launcher, codings = self.folder()
        notes = run(launcher, "loader.html")
        self.assertNotIn("error", notes, notes)
        self.assertEqual((notes.get("framework"), notes.get("wasm")), ("ran", "42"), notes)
        for coding in codings:
            self.assertEqual(notes.get(coding), "true", (coding, notes))

    def test_chromium(self):
        self.check(self.in_chromium)

    def test_firefox(self):
        self.check(self.in_firefox)


if __name__ == "__main__":
    unittest.main(verbosity=2)
