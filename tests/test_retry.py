"""RetryConfig: construction, argument checks and representation.

The waits it produces and the loops that use it are exercised through the core
tests and the clients' complete_with_retry.
"""
import pytest

import corvane


def test_defaults_and_repr():
    c = corvane.RetryConfig()
    assert (c.max_retries, c.initial_delay_ms, c.max_delay_ms, c.backoff_multiplier) == (3, 500, 30000, 2.0)
    assert repr(c) == "RetryConfig(max_retries=3, initial_delay_ms=500, max_delay_ms=30000, backoff_multiplier=2)"


@pytest.mark.parametrize(
    "kwargs, shown",
    [
        ({"backoff_multiplier": 1.5}, "max_retries=3, initial_delay_ms=500, max_delay_ms=30000, backoff_multiplier=1.5"),
        ({"max_retries": 0, "initial_delay_ms": 5000, "max_delay_ms": 1000, "backoff_multiplier": -0.25},
         "max_retries=0, initial_delay_ms=5000, max_delay_ms=1000, backoff_multiplier=-0.25"),
        ({"backoff_multiplier": 3}, "max_retries=3, initial_delay_ms=500, max_delay_ms=30000, backoff_multiplier=3"),
        ({"max_retries": 2**32 - 1, "initial_delay_ms": 2**64 - 1},
         f"max_retries={2**32 - 1}, initial_delay_ms={2**64 - 1}, max_delay_ms=30000, backoff_multiplier=2"),
    ],
)
def test_values_are_kept_unvalidated(kwargs, shown):
    c = corvane.RetryConfig(**kwargs)
    assert repr(c) == f"RetryConfig({shown})"
    for k, v in kwargs.items():
        assert getattr(c, k) == v


def test_positional_arguments():
    c = corvane.RetryConfig(1, 2, 3, 4.0)
    assert (c.max_retries, c.initial_delay_ms, c.max_delay_ms, c.backoff_multiplier) == (1, 2, 3, 4.0)


@pytest.mark.parametrize(
    "kwargs, exc",
    [
        ({"max_retries": None}, TypeError),  # plain defaults: None is not "not given"
        ({"initial_delay_ms": None}, TypeError),
        ({"max_delay_ms": None}, TypeError),
        ({"backoff_multiplier": None}, TypeError),
        ({"max_retries": "3"}, TypeError),
        ({"backoff_multiplier": "2"}, TypeError),
        ({"initial_delay_ms": 1.5}, TypeError),
        ({"max_retries": -1}, OverflowError),
        ({"max_retries": 2**32}, OverflowError),
        ({"max_delay_ms": -1}, OverflowError),
        ({"initial_delay_ms": 2**64}, OverflowError),
    ],
)
def test_bad_arguments_name_the_argument(kwargs, exc):
    (name,) = kwargs
    with pytest.raises(exc, match=f"argument '{name}'"):
        corvane.RetryConfig(**kwargs)


def test_read_only_and_final():
    c = corvane.RetryConfig()
    with pytest.raises(AttributeError):
        c.max_retries = 5
    with pytest.raises(TypeError):
        type("Sub", (corvane.RetryConfig,), {})
