"""Managed and compacting conversations: estimates, compaction, summary texts, reprs."""
import pytest

from corvane import (
    CompactingConversation,
    ConversationConfig,
    ManagedConversation,
    SummarizationStrategy,
)


def est(role: str, content: str) -> int:
    return (len(role.encode()) + len(content.encode())) // 4 + 1


@pytest.mark.parametrize(
    "add, tokens",
    [
        (lambda c: c.add_user_message("hello"), 3),  # (4 + 5) // 4 + 1
        (lambda c: c.add_assistant_message(""), 3),  # (9 + 0) // 4 + 1
        (lambda c: c.set_system("x" * 10), 5),  # (6 + 10) // 4 + 1
        (lambda c: c.add_user_message("é" * 4), 4),  # bytes, not characters: (4 + 8) // 4 + 1
    ],
)
def test_token_estimates(add, tokens):
    c = ManagedConversation()
    add(c)
    assert c.estimated_tokens() == tokens


def test_managed_conversation_order_len_and_empty():
    c = ManagedConversation()
    assert c.is_empty() and c.len() == 0
    assert repr(c) == "ManagedConversation(messages=0, tokens=~0)"
    c.set_system("be brief")
    assert c.is_empty()  # the system message alone does not count
    c.add_user_message("hi")
    c.add_assistant_message("hello")
    assert c.len() == 2 and not c.is_empty()
    assert c.messages() == [
        {"role": "system", "content": "be brief"},
        {"role": "user", "content": "hi"},
        {"role": "assistant", "content": "hello"},
    ]
    total = est("system", "be brief") + est("user", "hi") + est("assistant", "hello")
    assert c.estimated_tokens() == total
    assert repr(c) == f"ManagedConversation(messages=2, tokens=~{total})"
    c.set_system("other")  # replaces, not appends
    assert c.messages()[0] == {"role": "system", "content": "other"} and len(c.messages()) == 3


@pytest.mark.parametrize("keep, remaining", [(None, []), (False, []), (True, [{"role": "system", "content": "s"}])])
def test_clear(keep, remaining):
    c = ManagedConversation()
    c.set_system("s")
    c.add_user_message("u")
    c.clear() if keep is None else c.clear(keep_system=keep)
    assert c.messages() == remaining and c.len() == 0


def test_config_defaults_setters_and_repr():
    cfg = ConversationConfig()
    assert (cfg.max_tokens, cfg.target_tokens, cfg.preserve_recent) == (8000, 4000, 4)
    assert repr(cfg.strategy) == "SummarizationStrategy(Summarize)"
    assert repr(cfg) == "ConversationConfig(max_tokens=8000, target_tokens=4000)"
    cfg.max_tokens, cfg.target_tokens, cfg.preserve_recent = 10, 5, 1
    cfg.strategy = SummarizationStrategy.keep_recent()
    assert (cfg.max_tokens, cfg.target_tokens, cfg.preserve_recent) == (10, 5, 1)
    assert repr(cfg.strategy) == "SummarizationStrategy(KeepRecent)"
    assert cfg.strategy is not cfg.strategy  # a new object each time
    assert repr(cfg) == "ConversationConfig(max_tokens=10, target_tokens=5)"


@pytest.mark.parametrize(
    "field, value, exc, text",
    [
        ("max_tokens", -1, OverflowError, None),
        ("preserve_recent", "4", TypeError, None),
        ("strategy", "summarize", TypeError, "SummarizationStrategy"),
    ],
)
def test_config_setter_errors_keep_value(field, value, exc, text):
    cfg = ConversationConfig()
    before = repr(getattr(cfg, field))
    with pytest.raises(exc, match=text):
        setattr(cfg, field, value)
    assert repr(getattr(cfg, field)) == before


@pytest.mark.parametrize("field", ["max_tokens", "target_tokens", "preserve_recent", "strategy"])
def test_config_fields_cannot_be_deleted(field):
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(ConversationConfig(), field)


@pytest.mark.parametrize(
    "make, name",
    [
        (SummarizationStrategy.keep_recent, "KeepRecent"),
        (SummarizationStrategy.summarize, "Summarize"),
        (SummarizationStrategy.chunked_summary, "ChunkedSummary"),
        (SummarizationStrategy.preserve_system, "PreserveSystem"),
    ],
)
def test_strategy_reprs_and_identity(make, name):
    assert repr(make()) == f"SummarizationStrategy({name})"
    assert make() != make()


def compacting(strategy=None, max_tokens=10, preserve_recent=1):
    cfg = ConversationConfig()
    cfg.max_tokens = max_tokens
    cfg.preserve_recent = preserve_recent
    if strategy:
        cfg.strategy = strategy
    return CompactingConversation(cfg)


@pytest.mark.parametrize(
    "strategy",
    [None, SummarizationStrategy.summarize(), SummarizationStrategy.chunked_summary(), SummarizationStrategy.preserve_system()],
)
def test_compaction_summarises_dropped_messages(strategy):
    c = compacting(strategy)
    long = [("a%d" % i) * 150 for i in range(3)]  # 300 bytes each
    for text in long:
        c.add_user(text)
    assert c.needs_compaction()
    assert repr(c) == f"CompactingConversation(tokens=~{3 * est('user', long[0])}, needs_compaction=true)"
    assert c.compact() is None
    msgs = c.messages()
    assert msgs[1:] == [{"role": "user", "content": long[2]}]
    assert msgs[0] == {
        "role": "system",
        "content": "Previous conversation context:\n[Previous conversation summary]\n"
        f"- User: {long[0][:200]}...\n- User: {long[1][:200]}...\n",
    }
    assert c.token_count() == est("user", long[2])


def test_summary_lines_roles_and_short_contents():
    c = compacting(max_tokens=1, preserve_recent=0)
    c.add_user("q")
    c.add_assistant("a" * 200)  # exactly 200 bytes: kept whole
    c.add_assistant("")
    c.compact()
    assert c.messages() == [
        {
            "role": "system",
            "content": "Previous conversation context:\n[Previous conversation summary]\n"
            f"- User: q\n- Assistant: {'a' * 200}\n- Assistant: \n",
        }
    ]


def test_summaries_accumulate_joined_by_blank_line():
    c = compacting(max_tokens=1, preserve_recent=0)
    c.add_user("one")
    c.compact()
    c.add_assistant("two")
    c.compact()
    assert c.messages()[0]["content"] == (
        "Previous conversation context:\n[Previous conversation summary]\n- User: one\n"
        "\n\n[Previous conversation summary]\n- Assistant: two\n"
    )


def test_excerpt_cut_lands_on_a_character_boundary():
    c = compacting(max_tokens=1, preserve_recent=0)
    c.add_user("x" + "é" * 150)  # byte 200 falls inside a character
    c.compact()
    line = c.messages()[0]["content"].splitlines()[2]
    excerpt = line[len("- User: ") : -3]
    assert line.endswith("...") and len(excerpt.encode()) in (199, 201)


def test_keep_recent_drops_without_summary():
    c = compacting(SummarizationStrategy.keep_recent())
    for i in range(3):
        c.add_user(str(i) * 300)
    c.compact()
    assert c.messages() == [{"role": "user", "content": "2" * 300}]


def test_compact_within_budget_or_nothing_to_drop_changes_nothing():
    c = CompactingConversation()
    c.add_user("hi")
    assert not c.needs_compaction()
    assert repr(c) == "CompactingConversation(tokens=~2, needs_compaction=false)"
    c.compact()
    assert c.messages() == [{"role": "user", "content": "hi"}]
    # Over budget but every message is a recent one: nothing is dropped.
    d = compacting(max_tokens=1, preserve_recent=4)
    d.add_user("x" * 100)
    d.compact()
    assert d.messages() == [{"role": "user", "content": "x" * 100}]
    assert d.needs_compaction()


def test_config_is_copied_into_the_conversation():
    cfg = ConversationConfig()
    cfg.max_tokens = 1
    c = CompactingConversation(cfg)
    cfg.max_tokens = 10**6
    c.add_user("hello")
    assert c.needs_compaction()


def test_constructor_argument_errors():
    with pytest.raises(TypeError, match="argument 'config'"):
        CompactingConversation({"max_tokens": 1})
    with pytest.raises(TypeError, match="argument 'content'"):
        CompactingConversation().add_user(None)
    with pytest.raises(TypeError, match="argument 'content'"):
        ManagedConversation().add_user_message(3)
