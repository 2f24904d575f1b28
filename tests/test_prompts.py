"""Prompt templates, the prompt library and the built-in prompts."""
import random

import pytest

import corvane
from conftest import TRUNCATION_CASES, check_truncated
from support import template_reference as ref

T = corvane.PromptTemplate


def render(template, values=None, **defaults):
    t = T(template)
    for k, v in defaults.items():
        t = t.with_default(k, v)
    return t.render(values or {})


# ------------------------------------------------------------------ rendering

@pytest.mark.parametrize(
    "template, values, expected",
    [
        ("Hello {{name}}!", {"name": "World"}, "Hello World!"),
        ("Hello {{ name }}!", {"name": "World"}, "Hello World!"),
        ("{{first name}}", {"first name": "Ada"}, "Ada"),
        ("Hi {{x}}!", {}, "Hi !"),
        ("{{ name | upper }}", {"name": "straße"}, "STRASSE"),
        ("{{name|upper}}", {"name": "abc"}, "ABC"),
        ("{{ name | UPPER }}", {"name": "abc"}, "ABC"),
        ("{{ x | uppercase }}", {"x": "ﬁ"}, "FI"),
        ("{{ x | lower }}", {"x": "ΟΔΟΣ"}, "οδος"),
        ("{{ x | lowercase }}", {"x": "İ"}, "i\u0307"),
        ("{{ x | title }}", {"x": "hello   wORLD"}, "Hello World"),
        ("{{ x | title }}", {"x": " \u3000ßa  "}, "SSa"),
        ("{{ x | capitalize }}", {"x": "ßtRaSSe"}, "SStRaSSe"),
        ("{{ x | capitalize }}", {"x": ""}, ""),
        ("{{ x | trim }}", {"x": "\u3000 a b \n"}, "a b"),
        ("{{ x | strip }}", {"x": "\x1c a \x1c"}, "\x1c a \x1c"),
        ("{{ x | length }}", {"x": "héllo"}, "6"),
        ("{{ x | wordcount }}", {"x": "  a b  c "}, "3"),
        ("{{ x | first }}", {"x": "éa"}, "é"),
        ("{{ x | last }}", {"x": "a😀"}, "😀"),
        ("{{ x | first }}{{ y | last }}", {"x": "", "y": ""}, ""),
        ("{{ x | reverse }}", {"x": "aé😀"}, "😀éa"),
        ("{{ x | truncate(5) }}", {"x": "abcdefgh"}, "abcde..."),
        ("{{ x | truncate(5) }}", {"x": "abc"}, "abc"),
        ("{{ x | truncate(3) }}", {"x": "abc"}, "abc"),
        ("{{ x | truncate(0) }}", {"x": "abc"}, "..."),
        ("{{ x | truncate( +2 ) }}", {"x": "abc"}, "ab..."),
        ("{{ x | truncate(x) }}", {"x": "abc"}, "abc"),
        ("{{ x | truncate(-1) }}", {"x": "abc"}, "abc"),
        ("{{ x | truncate(99999999999999999999) }}", {"x": "abc"}, "abc"),
        ("{{ x | truncate(2) }}", {"x": "aé"}, "a..."),  # a cut inside "é" moves back
        ("{{ x | Truncate(3) }}", {"x": "abcdef"}, "abcdef"),
        ("{{ x | replace(a, b) }}", {"x": "banana"}, "bbnbnb"),
        ("{{ x | replace(\"an\", 'o') }}", {"x": "banana"}, "booa"),
        ("{{ x | replace(aa, a) }}", {"x": "aaaaa"}, "aaa"),
        ("{{ x | replace(a,b,c) }}", {"x": "banana"}, "banana"),
        ("{{ x | replace(, -) }}", {"x": "aé"}, "-a-é-"),
        ("{{ x | default(none) }}", {"x": ""}, "none"),
        ("{{ x | default(none) }}", {"x": "set"}, "set"),
        ("{{ x | default(\"a b\") }}", {"x": ""}, "a b"),
        ("{{ x | default }}", {"x": ""}, ""),
        ("{{ x | upper | trim }}", {"x": " a "}, " a "),
        ("{{ x | nosuch }}", {"x": "v"}, "v"),
        ("{{ missing | upper }}", {}, ""),
        ("{{ missing | upper }}", {"MISSING": "found"}, "found"),
        ("{{ x | upper }}", {"x": "{{y}}", "Y": "upper-cased name"}, "upper-cased name"),
        ("{{ x | trim }}", {"x": "{{y}}", "y": "expanded"}, "expanded"),
        ("{{ x }}", {"x": "{{y}}", "y": "expanded"}, "{{y}}"),
        ("{{ a b | upper }}", {"a b": "v"}, "{{ a b | upper }}"),
        ("{{}}", {}, "{{}}"),
        ("{{ }}", {"": "empty name"}, "empty name"),
        ("{{{x}}}", {"{x": "v"}, "v}"),
        ("{{x}", {"x": "v"}, "{{x}"),
        ("{{ a | }}", {"a": "v"}, "v"),
        ("{{a|b}}{{c}}", {"a": "1", "c": "2"}, "12"),
        ("a\u3000{{\u3000x\u3000}}", {"x": "v"}, "a\u3000v"),
        ("", {}, ""),
    ],
)
def test_render(template, values, expected):
    assert render(template, values) == expected
    assert ref.render(template, values) == expected


@pytest.mark.parametrize(
    "template, expected",
    [
        ("{{a}} {{ b | upper }} {{a}}", ["a", "b | upper", "a"]),
        ("{{ first name }}", ["first name"]),
        ("{{}} {{ }} {{x}", [""]),
        ("{{{x}}}", ["{x"]),
        ("no placeholders", []),
    ],
)
def test_variables(template, expected):
    assert T(template).variables() == expected


def test_defaults_and_precedence():
    t = T("{{a}}-{{b}}-{{ c | upper }}").with_default("a", "da").with_default("c", "dc")
    assert t.render({}) == "da--DC"
    assert t.render({"a": "pa", "b": "pb", "c": "pc"}) == "pa-pb-PC"
    assert t.with_default("a", "later").render({}) == "later--DC"
    # builders return new objects
    assert T("{{a}}").with_default("a", "x").render({}) == "x"
    base = T("{{a}}")
    base.with_default("a", "x")
    base.strict()
    assert base.render({}) == ""


def test_strict_mode():
    t = T("Hi {{x}}!").strict()
    with pytest.raises(ValueError, match=r"^Missing required variable: x$"):
        t.render({})
    assert t.render({"x": "y"}) == "Hi y!"
    # the filter part is cut off before the lookup, and the first missing name wins
    with pytest.raises(ValueError, match=r"^Missing required variable: b$"):
        T("{{ a }} {{ b | upper }} {{ c }}").strict().render({"a": "1"})
    assert T("{{ a }}").strict().with_default("a", "d").render({}) == "d"
    # a placeholder that only appears through a filtered value is kept, spaced
    assert T("{{ x | trim }}").strict().render({"x": "{{y}}"}) == "{{ y }}"


def test_generated_templates_match_the_reference():
    """Random templates built from the syntax's own pieces, checked against the
    backtracking-regex model (both passes, filters, strict mode, defaults)."""
    rng = random.Random(20261212)
    pieces = ["{{", "}}", "{", "}", "|", " ", "  ", "\u3000", "\n", "\x85", "a", "b", "x", "é", "Σ", "ß",
              "upper", "Title", "trim", "length", "reverse", "last", "truncate(2)", "replace(a, \"b\")",
              "default('d')", "wordcount", "capitalize"]
    names = ["a", "b", "x", "a b", "{a", "", "A", "{{x}}"]
    values = ["", "v", "ΑΣ ΟΔΟΣ", "{{a}}", " pad ", "straße", "x|y", "{{ b | upper }}"]
    for _ in range(4000):
        template = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        given = {n: rng.choice(values) for n in rng.sample(names, rng.randint(0, 4))}
        defaults = {n: rng.choice(values) for n in rng.sample(names, rng.randint(0, 2))}
        strict = rng.random() < 0.3
        t = T(template)
        for k, v in defaults.items():
            t = t.with_default(k, v)
        if strict:
            t = t.strict()
        assert t.variables() == ref.variables(template), template
        try:
            expected = ref.render(template, given, defaults, strict)
        except ref.Missing as e:
            with pytest.raises(ValueError) as info:
                t.render(given)
            assert str(info.value) == f"Missing required variable: {e}", template
        else:
            assert t.render(given) == expected, (template, given, defaults, strict)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: T(1), "argument 'template'"),
        (lambda: T("x").with_default(1, "v"), "argument 'key'"),
        (lambda: T("x").with_default("k", None), "argument 'value'"),
        (lambda: T("x").render([("a", "b")]), "argument 'variables'"),
        (lambda: T("x").render(None), "argument 'variables'"),
        (lambda: T("x").render({"k": 1}), "value for key 'k' must be a string"),
        (lambda: T("x").render({1: "v"}), "int"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_repr():
    assert repr(T("Hello {{name}}")) == "PromptTemplate(template='Hello {{name}}', vars=[\"name\"])"
    assert repr(T("{{ a | upper }}{{b}}")) == "PromptTemplate(template='{{ a | upper }}{{b}}', vars=[\"a | upper\", \"b\"])"
    assert repr(T("{{a\"\\\t\x01\x7f}}")) == 'PromptTemplate(template=\'{{a"\\\t\x01\x7f}}\', vars=["a\\"\\\\\\t\\u{1}\\u{7f}"])'
    long = "x" * 60
    assert repr(T(long)) == f"PromptTemplate(template='{'x' * 50}...', vars=[])"


@pytest.mark.parametrize("text", TRUNCATION_CASES)
def test_repr_truncation(text):
    shown = repr(T(text))[len("PromptTemplate(template='"):-len("', vars=[])")]
    if "{{" not in text:
        check_truncated(text, shown)


def test_template_property_and_dict_subclass():
    class D(dict):
        pass

    t = T("{{ a }}")
    assert t.template == "{{ a }}"
    assert t.render(D(a="sub")) == "sub"


def test_hostile_templates_render_in_linear_time(python_subprocess):
    """Texts where a backtracking scan would revisit the rest of the text from every
    "{{": each must finish (the subprocess timeout is only a hang guard)."""
    code = """
        import corvane
        n = 2_000_000
        cases = ["{" * n, "{{ " + " " * n, "{{ a|" * (n // 5), "{{a" * (n // 3), "{{" + "\\u3000" * (n // 3),
                 "{{x|" + "{" * n, "{{ " + "a" * n + " |" ]
        for text in cases:
            t = corvane.PromptTemplate(text)
            assert t.render({}) == text, text[:20]
            t.variables()
        big = corvane.PromptTemplate("{{ v | upper }}{{w}}").render({"v": "a" * n, "w": "b" * n})
        assert big == "A" * n + "b" * n
        print("ok")
    """
    r = python_subprocess(code, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


# ------------------------------------------------------------------ library

def test_library_basics():
    lib = corvane.PromptLibrary()
    t = T("Hi {{who}}")
    assert len(lib) == 0 and repr(lib) == "PromptLibrary(templates=0)"
    lib.add("greet", t)
    assert lib.has("greet") and not lib.has("Greet")
    assert lib.render("greet", {"who": "you"}) == "Hi you"
    got = lib.get("greet")
    assert isinstance(got, T) and got.template == "Hi {{who}}"
    assert lib.get("nope") is None and lib.remove("nope") is None
    assert lib.list() == ["greet"] and lib.categories() == [] and lib.list_by_category("x") == []
    with pytest.raises(ValueError, match=r"^Template not found: missing$"):
        lib.render("missing", {})
    # strict templates keep their strictness inside the library
    lib.add("s", T("{{a}}").strict())
    with pytest.raises(ValueError, match=r"^Missing required variable: a$"):
        lib.render("s", {})


def test_library_categories():
    lib = corvane.PromptLibrary()
    t = T("a")
    lib.add_with_category("a", t, "x")
    lib.add_with_category("a", t, "x")
    lib.add_with_category("b", t, "x")
    assert lib.list_by_category("x") == ["a", "a", "b"]
    # add replaces the template and keeps the membership
    lib.add("a", T("replaced"))
    assert lib.get("a").template == "replaced" and lib.list_by_category("x") == ["a", "a", "b"]
    removed = lib.remove("a")
    assert removed.template == "replaced"
    assert lib.list_by_category("x") == ["b"] and not lib.has("a")
    lib.remove("b")
    assert lib.list_by_category("x") == [] and lib.categories() == ["x"] and len(lib) == 0


def test_library_copies_in_and_out():
    lib = corvane.PromptLibrary()
    t = T("{{a}}")
    lib.add("t", t)
    t.with_default("a", "changed")  # a new object; the stored copy is unaffected
    assert lib.render("t", {}) == ""
    assert lib.get("t") is not lib.get("t")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda lib: lib.add(1, T("x")), "argument 'name'"),
        (lambda lib: lib.add("n", "template text"), "argument 'template'"),
        (lambda lib: lib.add_with_category("n", T("x"), None), "argument 'category'"),
        (lambda lib: lib.render("n", "vars"), "argument 'variables'"),
        (lambda lib: lib.get(None), "argument 'name'"),
    ],
)
def test_library_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call(corvane.PromptLibrary())


# ------------------------------------------------------------------ built-in prompts

BUILTINS = {
    "summarize": ("text", "Summarize the following text in {{style}} style:\n\n{{text}}\n\nSummary:", {"style": "concise"}),
    "translate": ("text", "Translate the following text to {{target_language}}:\n\n{{text}}\n\nTranslation:", {}),
    "qa": ("qa", "Context:\n{{context}}\n\nQuestion: {{question}}\n\nAnswer based only on the context provided:", {}),
    "code_review": (
        "code",
        "Review the following {{language}} code for issues, improvements, and best practices:\n\n"
        "```{{language}}\n{{code}}\n```\n\nProvide a detailed review:",
        {"language": ""},
    ),
    "classify": (
        "classification",
        "Classify the following text into one of these categories: {{categories}}\n\nText: {{text}}\n\nCategory:",
        {},
    ),
    "extract_entities": (
        "extraction",
        "Extract all {{entity_type}} entities from the following text:\n\n{{text}}\n\nEntities (as JSON array):",
        {"entity_type": "named"},
    ),
    "rewrite": ("text", "Rewrite the following text in {{tone}} tone:\n\n{{text}}\n\nRewritten:", {"tone": "professional"}),
    "chain_of_thought": ("reasoning", "{{question}}\n\nLet's think step by step:", {}),
}


@pytest.mark.parametrize("name", list(BUILTINS))
def test_builtin_prompts(name):
    category, text, defaults = BUILTINS[name]
    t = getattr(corvane.CommonPrompts, name)()
    assert t.template == text
    # the defaults show through a render with nothing passed (strict mode off)
    probe = {v.split("|")[0].strip(): f"<{v}>" for v in t.variables() if v not in defaults}
    assert t.render(probe) == ref.render(text, probe, defaults)
    lib = corvane.CommonPrompts.library()
    assert lib.get(name).template == text
    assert name in lib.list_by_category(category)
    assert lib.render(name, probe) == t.render(probe)


def test_builtin_examples():
    cp = corvane.CommonPrompts
    assert cp.summarize().render({"text": "abc"}) == "Summarize the following text in concise style:\n\nabc\n\nSummary:"
    review = cp.code_review().render({"code": "x = 1"})
    assert review.startswith("Review the following  code") and "\n```\nx = 1\n```\n" in review
    lib = cp.library()
    assert len(lib) == 8 and lib.has("qa")
    assert sorted(lib.categories()) == ["classification", "code", "extraction", "qa", "reasoning", "text"]
    assert lib.list_by_category("text") == ["summarize", "translate", "rewrite"]
    assert sorted(lib.list()) == sorted(BUILTINS)
    assert isinstance(cp(), cp)


# ------------------------------------------------------------------ PromptConfig

def test_prompt_config():
    c = corvane.PromptConfig("n", "Hi {{who}}")
    assert (c.name, c.template, c.description, c.category, c.tags) == ("n", "Hi {{who}}", "", None, [])
    d = c.with_description("desc").with_category("cat").with_tag("t1").with_tag("t1").with_default("who", "you")
    assert (d.description, d.category, d.tags) == ("desc", "cat", ["t1", "t1"])
    assert (c.description, c.category, c.tags) == ("", None, [])  # unchanged
    t = d.to_template()
    assert t.render({}) == "Hi you"
    assert d.with_default("who", "me").to_template().render({}) == "Hi me"
    assert t.render({"who": "them"}) == "Hi them"
    assert repr(c) == "PromptConfig(name='n', template='Hi {{who}}')"
    assert repr(corvane.PromptConfig("n", "y" * 51)) == f"PromptConfig(name='n', template='{'y' * 50}...')"
    with pytest.raises(TypeError, match="argument 'template'"):
        corvane.PromptConfig("n", 3)
