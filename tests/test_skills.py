"""Skill descriptions and the built-in skills."""
import pytest

import corvane
from conftest import TRUNCATION_CASES, check_truncated

BUILTIN_SKILLS = [
    (corvane.get_extract_skill, "extract", "Extract structured information from text",
     "You are an information extraction assistant. Extract the requested information from the following text. "
     "Format the output as JSON."),
    (corvane.get_rewrite_skill, "rewrite", "Rewrite text in a different style or tone",
     "You are a writing assistant. Rewrite the following text according to the specified style: {style}. "
     "Maintain the core meaning while adjusting the tone and presentation."),
    (corvane.get_summarize_skill, "summarize", "Summarize text into a concise form",
     "You are a summarization assistant. Summarize the following text concisely while preserving the key points "
     "and main ideas. Be clear and direct."),
    (corvane.get_translate_skill, "translate", "Translate text between languages",
     "You are a translation assistant. Translate the following text to {target_language}. Preserve the meaning, "
     "tone, and style of the original text."),
    (corvane.get_qa_skill, "qa", "Answer questions based on provided context",
     "You are a question answering assistant. Based on the provided context, answer the user's question "
     "accurately and concisely. If the answer cannot be determined from the context, say so."),
]


@pytest.mark.parametrize("factory, name, description, prompt", BUILTIN_SKILLS)
def test_builtin_skills(factory, name, description, prompt):
    skill = factory()
    assert isinstance(skill, corvane.PromptSkill) and skill.name == name
    c = skill.config
    assert (c.name, c.description, c.system_prompt) == (name, description, prompt)
    assert (c.version, c.tags, c.model, c.temperature, c.max_tokens) == ("1.0.0", [], None, None, None)
    assert repr(skill) == f"PromptSkill(name='{name}')"
    assert factory() is not skill


def test_skill_config_defaults_and_builders():
    c = corvane.SkillConfig("a", "b")
    assert (c.name, c.description, c.version, c.tags) == ("a", "b", "1.0.0", [])
    assert (c.model, c.system_prompt, c.temperature, c.max_tokens) == (None, None, None, None)
    d = (c.with_tag("x").with_tag("x").with_model("m").with_system_prompt("p1").with_system_prompt("p2")
         .with_temperature(0.1).with_max_tokens(4294967295))
    assert d.tags == ["x", "x"] and d.model == "m" and d.system_prompt == "p2"
    assert d.temperature == 0.10000000149011612 and d.max_tokens == 4294967295
    assert c.tags == [] and c.model is None  # builders leave the original alone
    assert repr(c) == "SkillConfig(name='a', description='b')"
    assert c.with_temperature(1).temperature == 1.0


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda c: c.with_max_tokens(-1), OverflowError, "argument 'max_tokens'"),
        (lambda c: c.with_max_tokens(2**32), OverflowError, "argument 'max_tokens'"),
        (lambda c: c.with_max_tokens("5"), TypeError, "argument 'max_tokens'"),
        (lambda c: c.with_temperature("hot"), TypeError, "argument 'temperature'"),
        (lambda c: c.with_tag(None), TypeError, "argument 'tag'"),
        (lambda c: corvane.SkillConfig("a", 1), TypeError, "argument 'description'"),
        (lambda c: corvane.PromptSkill("not a config"), TypeError, "argument 'config'"),
        (lambda c: corvane.PromptSkill.simple("n", "d", 3), TypeError, "argument 'system_prompt'"),
    ],
)
def test_skill_argument_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call(corvane.SkillConfig("a", "b"))


def test_prompt_skill():
    s = corvane.PromptSkill.simple("n", "d", "p")
    assert s.name == "n" and s.config.system_prompt == "p" and s.config.description == "d"
    config = corvane.SkillConfig("c", "d").with_model("m")
    wrapped = corvane.PromptSkill(config)
    assert wrapped.config.model == "m" and wrapped.name == "c"


def test_skill_input():
    i = corvane.SkillInput("hello")
    assert i.text == "hello" and i.params == {}
    j = i.with_param("k", [1, 2]).with_param("b", {"z": 1, "a": None}).with_param("k", "replaced")
    assert j.params == {"b": {"a": None, "z": 1}, "k": "replaced"}
    assert list(j.params["b"]) == ["a", "z"]
    assert i.params == {}
    assert i.with_context({"any": [1, 2.5, None]}).text == "hello"
    with pytest.raises(TypeError):
        i.with_param("k", {1: "non-str key"})
    with pytest.raises(TypeError, match="argument 'text'"):
        corvane.SkillInput(b"bytes")


def test_skill_output():
    o = corvane.SkillOutput("done")
    assert o.text == "done" and o.data is None
    d = o.with_data({"a": 1})
    assert d.data == {"a": 1} and o.data is None
    assert o.with_data(None).data is None


def test_nested_values_do_not_overflow_the_stack():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        corvane.SkillOutput("x").with_data(deep)


@pytest.mark.parametrize("text", TRUNCATION_CASES)
def test_reprs_truncate(text):
    for cls in (corvane.SkillInput, corvane.SkillOutput):
        shown = repr(cls(text))
        prefix = f"{cls.__name__}(text='"
        assert shown.startswith(prefix) and shown.endswith("')")
        check_truncated(text, shown[len(prefix):-2])
