"""The HTTP transport's environment: extra trusted roots, proxies, and the process
around it (exit with work in flight, dropped loops, fork, Ctrl-C)."""

import logging
import os
import signal
import sys
import textwrap

import pytest

import corvane
from conftest import run_python
from support.gateway import Gateway, make_ca, tls_context

MSGS = [{"role": "user", "content": "Hi"}]
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return make_ca(str(tmp_path_factory.mktemp("ca")))


@pytest.fixture
def tls_gw(ca):
    g = Gateway(tls=tls_context(ca))
    yield g
    g.close()


@pytest.fixture(autouse=True)
def no_extra_ca(monkeypatch):
    monkeypatch.delenv("CORVANE_EXTRA_CA_FILE", raising=False)


def test_tls_needs_the_extra_ca(tls_gw, ca, monkeypatch):
    with pytest.raises(RuntimeError, match=r"^Network error: Failed to connect: "):
        corvane.BraskClient(api_key="k", base_url=tls_gw.url).complete(MSGS)
    monkeypatch.setenv("CORVANE_EXTRA_CA_FILE", ca["ca"])
    out = corvane.BraskClient(api_key="k", base_url=tls_gw.url).complete(MSGS)
    assert out["choices"][0]["message"]["content"] == "echo: Hi"
    # The trust is the client's own: a client built without it is still refused,
    # even though a trusted connection to the same server sits in the pool.
    monkeypatch.delenv("CORVANE_EXTRA_CA_FILE")
    with pytest.raises(RuntimeError, match=r"^Network error: Failed to connect: "):
        corvane.BraskClient(api_key="k", base_url=tls_gw.url).complete(MSGS)


@pytest.mark.parametrize(
    "content, text",
    [
        (None, "could not be read: "),
        (b"not a certificate", "could not be parsed as a PEM bundle: "),
        (b"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "could not be parsed as a PEM bundle: "),
    ],
    ids=["missing", "no-pem", "broken-pem"],
)
def test_unusable_extra_ca_file_warns_once_and_is_ignored(gw, tmp_path, monkeypatch, caplog, content, text):
    path = tmp_path / "extra.pem"
    if content is not None:
        path.write_bytes(content)
    monkeypatch.setenv("CORVANE_EXTRA_CA_FILE", str(path))
    with caplog.at_level(logging.WARNING, logger="corvane.client"):
        c = corvane.AsyncBraskClient(api_key="secret-key", base_url=gw.url)
    records = [r for r in caplog.records if r.name == "corvane.client"]
    assert len(records) == 1
    msg = records[0].getMessage()
    assert msg.startswith(f"CORVANE_EXTRA_CA_FILE={path} {text}")
    assert "secret-key" not in msg
    assert c.base_url == gw.url
    # Plain requests still work.
    assert corvane.BraskClient(api_key="k", base_url=gw.url).list_models()["object"] == "list"


def test_proxy_from_the_environment(gw):
    proxy = Gateway()
    try:
        code = f"""
            import corvane
            c = corvane.BraskClient(api_key="k", base_url="http://gateway.invalid:9/v1")
            print(c.complete([{{"role": "user", "content": "via proxy"}}])["choices"][0]["message"]["content"])
        """
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["http_proxy"] = proxy.origin
        r = _run(code, env)
        assert r.returncode == 0, r.stderr
        assert r.stdout.strip() == "echo: via proxy"
        # The proxy saw the absolute URL of the gateway.
        assert proxy.last.path == "http://gateway.invalid:9/v1/chat/completions"
        # no_proxy is honoured as well.
        env["no_proxy"] = "gateway.invalid"
        r = _run(code, env)
        assert r.returncode != 0 and "Network error: Failed to connect: " in r.stderr
    finally:
        proxy.close()


def _run(code, env):
    import subprocess
    env = dict(env)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, env=env)


# ------------------------------------------------------------------ process level

def _script(body, url):
    prelude = (f"import sys; sys.path.insert(0, {TESTS_DIR!r})\nimport asyncio, corvane, os\nURL = {url!r}\n"
               "def arun(f):\n    async def main():\n        return await f()\n    return asyncio.run(main())\n")
    return prelude + textwrap.dedent(body)


def test_interpreter_exit_with_requests_in_flight(gw):
    from support.gateway import Reply
    gw.push(*[Reply(delay=5, body=b"{}")] * 20)
    code = _script("""
        async def main():
            c = corvane.AsyncBraskClient(api_key="k", base_url=URL)
            futs = [asyncio.ensure_future(c.complete([{"role": "user", "content": "x"}])) for _ in range(20)]
            await asyncio.sleep(0.3)
        asyncio.run(main())
        b = corvane.BraskClient(api_key="k", base_url=URL)
        print("exiting")
    """, gw.url)
    r = run_python(code, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "exiting"


def test_loop_dropped_without_close_with_requests_in_flight(gw):
    from support.gateway import Reply
    gw.push(*[Reply(delay=1, body=b"{}")] * 10)
    code = _script("""
        import gc, weakref
        loop = asyncio.new_event_loop()
        c = corvane.AsyncBraskClient(api_key="k", base_url=URL)
        async def start():
            return [c.complete([{"role": "user", "content": "x"}]) for _ in range(10)]
        futs = loop.run_until_complete(start())
        ref = weakref.ref(loop)
        del futs, loop, start
        gc.collect()
        import time; time.sleep(1.5)
        gc.collect()
        # A fresh loop works.
        out = arun(c.list_models)
        print(out["object"], ref() is None)
    """, gw.url)
    r = run_python(code, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split()[0] == "list"


def test_fork_after_use(gw):
    code = _script("""
        b = corvane.BraskClient(api_key="k", base_url=URL)
        a = corvane.AsyncBraskClient(api_key="k", base_url=URL)
        b.list_models()
        arun(a.list_models)
        pid = os.fork()
        if pid == 0:
            try:
                b.list_models()
                print("old blocking client worked", flush=True)
            except RuntimeError as e:
                print("old blocking client:", e, flush=True)
            fresh = corvane.BraskClient(api_key="k", base_url=URL)
            print("child", fresh.list_models()["object"], flush=True)
            print("child async", arun(a.list_models)["object"], flush=True)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print("parent", b.list_models()["object"], os.waitstatus_to_exitcode(status))
    """, gw.url)
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.strip().splitlines()
    assert lines[0].startswith("old blocking client: BraskClient cannot be used in a forked child")
    assert lines[1:] == ["child list", "child async list", "parent list 0"]


def test_ctrl_c_abandons_a_blocking_request(gw):
    from support.gateway import Reply
    gw.push(Reply(delay=10, body=b"{}"))
    code = _script("""
        import signal, threading, time
        c = corvane.BraskClient(api_key="k", base_url=URL)
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            c.complete([{"role": "user", "content": "x"}])
        except KeyboardInterrupt:
            print("interrupted", round(time.monotonic() - start) < 3)
        print(c.list_models()["object"])
    """, gw.url)
    r = run_python(code, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["interrupted", "True", "list"]


def test_import_creates_no_threads():
    r = run_python("""
        import threading, os
        import corvane
        print(len(os.listdir('/proc/self/task')))
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "1"
