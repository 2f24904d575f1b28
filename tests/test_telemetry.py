"""Telemetry export settings: no exporter, arguments checked in order."""
import pytest

import corvane


def test_no_exporter_and_init_otel_is_harmless():
    assert corvane.otel_feature_enabled() is False
    assert corvane.init_otel() is None
    assert corvane.init_otel() is None
    assert corvane.init_otel("http://collector:4317", {"k": "v"}, "svc", {"env": "dev"}, True) is None
    assert (
        corvane.init_otel(
            endpoint="e", headers={}, service_name="s", resource_attributes={"a": "b"}, capture_prompts=False
        )
        is None
    )


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({"headers": {"k": 1}}, "value for key 'k' must be a string"),
        ({"resource_attributes": {"env": None}}, "value for key 'env' must be a string"),
        ({"headers": {1: "v"}}, None),
        ({"headers": [("k", "v")]}, "argument 'headers'"),
        ({"resource_attributes": "a=b"}, "argument 'resource_attributes'"),
        ({"endpoint": 5}, "argument 'endpoint'"),
        ({"service_name": b"svc"}, "argument 'service_name'"),
        ({"capture_prompts": 1}, "argument 'capture_prompts'"),
        # Arguments are checked in order: endpoint fails before headers is looked at.
        ({"endpoint": 5, "headers": [1]}, "argument 'endpoint'"),
        # Every argument's type is checked before any dict's contents.
        ({"headers": {"k": 1}, "capture_prompts": "yes"}, "argument 'capture_prompts'"),
    ],
)
def test_bad_settings_raise_type_error(kwargs, text):
    with pytest.raises(TypeError) as info:
        corvane.init_otel(**kwargs)
    if text:
        assert text in str(info.value)
