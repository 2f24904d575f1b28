"""Client configuration as the clients resolve it: constructor arguments, then the
environment (with a `.env` file), then `~/.brask/config.toml`, then defaults.

Loading `.env` writes the process environment below os.environ, where monkeypatch
cannot undo it, so those cases run in a fresh interpreter."""

import os
import textwrap

import pytest

import corvane

VARS = ["CORVANE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "ORBEN_API_KEY", "CORVANE_BASE_URL",
        "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL", "ORBEN_BASE_URL", "CORVANE_DEFAULT_MODEL", "CORVANE_TIMEOUT",
        "CORVANE_DEFAULT_METADATA", "OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_HEADERS",
        "OTEL_SERVICE_NAME", "OTEL_RESOURCE_ATTRIBUTES", "CORVANE_OTEL_CAPTURE_PROMPTS", "USERPROFILE"]


@pytest.fixture(autouse=True)
def home(monkeypatch, tmp_path):
    for var in VARS:
        monkeypatch.delenv(var, raising=False)
    home = tmp_path / "home"
    (home / ".brask").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    return home


def config_file(home, text):
    (home / ".brask" / "config.toml").write_text(text)


def sent_key(gw, **kw):
    """The bearer key a client built with `kw` sends (None when it has none)."""
    c = corvane.BraskClient(base_url=gw.url, **kw)
    try:
        c.list_models()
    except RuntimeError as e:
        assert str(e) == "Config error: API key not configured"
        return None
    return gw.last.headers["authorization"].removeprefix("Bearer ")


def test_defaults(gw):
    c = corvane.BraskClient()
    assert c.model == "claude-haiku-4.5"
    assert c.base_url.startswith("https://") and c.base_url.endswith("/v1")
    assert sent_key(gw) is None


@pytest.mark.parametrize(
    "env, key",
    [
        ({"ORBEN_API_KEY": "orben"}, "orben"),
        ({"ORBEN_API_KEY": "orben", "ANTHROPIC_API_KEY": "anthropic"}, "anthropic"),
        ({"ANTHROPIC_API_KEY": "anthropic", "OPENAI_API_KEY": "openai"}, "openai"),
        ({"OPENAI_API_KEY": "openai", "CORVANE_API_KEY": ""}, "openai"),
        ({"OPENAI_API_KEY": "openai", "CORVANE_API_KEY": "corvane"}, "corvane"),
    ],
)
def test_api_key_order(gw, monkeypatch, env, key):
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    assert sent_key(gw) == key
    assert sent_key(gw, api_key="argument") == "argument"


@pytest.mark.parametrize(
    "env, url",
    [
        ({"ORBEN_BASE_URL": "http://orben/v1"}, "http://orben/v1"),
        ({"OPENAI_BASE_URL": "http://openai/v1", "ORBEN_BASE_URL": "http://orben/v1"}, "http://openai/v1"),
        ({"OPENAI_BASE_URL": "http://openai/v1", "ANTHROPIC_BASE_URL": "http://anthropic/v1"}, "http://anthropic/v1"),
        ({"ANTHROPIC_BASE_URL": "http://anthropic/v1", "CORVANE_BASE_URL": "http://corvane/v1"}, "http://corvane/v1"),
        ({"CORVANE_BASE_URL": "", "OPENAI_BASE_URL": "http://openai/v1"}, "http://openai/v1"),
    ],
)
def test_base_url_order(monkeypatch, env, url):
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    assert corvane.BraskClient().base_url == url
    assert corvane.AsyncBraskClient(base_url="http://arg/v1").base_url == "http://arg/v1"


def test_environment_beats_file_beats_default(gw, home, monkeypatch):
    config_file(home, '# user settings\n[default]\napi_key = "file-key"\nmodel = "file-model"\n'
                      'base_url = http://file/v1\nmodel=ignored\n')
    c = corvane.BraskClient()
    assert (c.model, c.base_url) == ("file-model", "http://file/v1")
    assert sent_key(gw) == "file-key"
    monkeypatch.setenv("CORVANE_DEFAULT_MODEL", "env-model")
    monkeypatch.setenv("CORVANE_API_KEY", "env-key")
    assert corvane.BraskClient().model == "env-model"
    assert sent_key(gw) == "env-key"
    assert corvane.BraskClient(default_model="arg-model").model == "arg-model"


def test_home_falls_back_to_userprofile(home, monkeypatch):
    config_file(home, "model = from-home\n")
    monkeypatch.delenv("HOME")
    assert corvane.BraskClient().model == "claude-haiku-4.5"
    monkeypatch.setenv("USERPROFILE", str(home))
    assert corvane.BraskClient().model == "from-home"


def test_unreadable_or_binary_file_is_skipped(home):
    (home / ".brask" / "config.toml").write_bytes(b"model = x\n\xff\xfe\n")
    assert corvane.BraskClient().model == "claude-haiku-4.5"
    (home / ".brask" / "config.toml").unlink()
    (home / ".brask" / "config.toml").mkdir()
    assert corvane.BraskClient().model == "claude-haiku-4.5"


@pytest.mark.asyncio
async def test_default_metadata_from_environment(gw, monkeypatch):
    monkeypatch.setenv("CORVANE_DEFAULT_METADATA", '{"team": "blue", "n": [1, 2]}')
    c = corvane.AsyncBraskClient(api_key="k", base_url=gw.url)
    await c.complete([{"role": "user"}])
    assert gw.last.json()["metadata"] == {"n": [1, 2], "team": "blue"}
    monkeypatch.setenv("CORVANE_DEFAULT_METADATA", "[1, 2]")  # not an object: ignored
    await corvane.AsyncBraskClient(api_key="k", base_url=gw.url).complete([{"role": "user"}])
    assert "metadata" not in gw.last.json()
    # The argument replaces the environment's metadata whole.
    monkeypatch.setenv("CORVANE_DEFAULT_METADATA", '{"team": "blue"}')
    await corvane.AsyncBraskClient(api_key="k", base_url=gw.url, default_metadata={"x": 1}).complete([{"role": "u"}])
    assert gw.last.json()["metadata"] == {"x": 1}


def test_timeout_from_environment_and_file(gw, home, monkeypatch):
    from support.gateway import Reply, completion

    config_file(home, "timeout = 1\n")
    monkeypatch.setenv("CORVANE_TIMEOUT", "soon")  # unparseable: the file's 1 s stands
    gw.push(Reply.json(completion(), delay=3))
    with pytest.raises(RuntimeError, match="^Timeout: "):
        corvane.BraskClient(api_key="k", base_url=gw.url).complete([{"role": "user"}])


def test_key_never_in_reprs_or_errors(gw, monkeypatch):
    monkeypatch.setenv("CORVANE_API_KEY", "sk-secret-value\n")
    c = corvane.BraskClient(base_url=gw.url)
    with pytest.raises(RuntimeError) as info:
        c.list_models()
    assert str(info.value).startswith("Config error: Invalid API key: ")
    assert "sk-secret" not in str(info.value) and "sk-secret" not in repr(c)


DOTENV_PROBE = """
    import ctypes, json, corvane
    c = corvane.BraskClient()
    # os.environ is a snapshot taken at start-up; the loader writes the C environment.
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    env = lambda k: (getenv(k.encode()) or b"").decode() or None
    print(json.dumps({"model": c.model, "base_url": c.base_url, "A": env("CVTEST_A"), "B": env("CVTEST_B")}))
"""


def run_probe(python_subprocess, cwd, env):
    code = "import os, sys; sys.path.insert(0, {!r}); os.chdir({!r})\n".format(
        os.path.dirname(os.path.abspath(corvane.__file__)), str(cwd)) + textwrap.dedent(DOTENV_PROBE)
    saved = dict(os.environ)
    try:
        os.environ.update(env)
        r = python_subprocess(code)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    assert r.returncode == 0, r.stderr
    import json
    return json.loads(r.stdout)


def test_dotenv_from_nearest_parent_adds_only_unset(python_subprocess, tmp_path):
    (tmp_path / "work" / ".env").write_text(
        "# settings\nexport CORVANE_DEFAULT_MODEL=dotenv-model\nCORVANE_BASE_URL='http://dotenv/v1'\n"
        'CVTEST_A=plain value # comment\nCVTEST_B="${CVTEST_A}!\\nnext"\n')
    deep = tmp_path / "work" / "a" / "b"
    deep.mkdir(parents=True)
    out = run_probe(python_subprocess, deep, {"CORVANE_BASE_URL": "http://already-set/v1"})
    assert out == {"model": "dotenv-model", "base_url": "http://already-set/v1",
                   "A": "plain value", "B": "plain value!\nnext"}


def test_nearest_dotenv_wins_and_malformed_is_ignored(python_subprocess, tmp_path):
    (tmp_path / "work" / ".env").write_text("CORVANE_DEFAULT_MODEL=outer\n")
    inner = tmp_path / "work" / "inner"
    inner.mkdir()
    (inner / ".env").write_text("CORVANE_DEFAULT_MODEL=inner\n")
    assert run_probe(python_subprocess, inner, {})["model"] == "inner"
    (inner / ".env").write_text("CORVANE_DEFAULT_MODEL=inner\nnot an assignment\n")
    # The nearest file is malformed: it is ignored as a whole, not searched past.
    assert run_probe(python_subprocess, inner, {})["model"] == "claude-haiku-4.5"
