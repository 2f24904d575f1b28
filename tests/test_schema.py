"""validate_json_schema: keyword rules, their order, message texts and paths."""
import time

import pytest

import corvane

PREFIX = "Schema validation failed: "


def failures(value, schema):
    """The failure texts for `value` wrapped as the root object's member "v"."""
    try:
        corvane.validate_json_schema({"v": value}, {"properties": {"v": schema}})
    except ValueError as e:
        text = str(e)
        assert text.startswith(PREFIX)
        return [f.removeprefix("at 'v': ") for f in text[len(PREFIX):].split("; ")]
    return []


# (value, schema, expected failures); the value is checked at path "v".
CASES = [
    # anyOf decides alone
    ("x", {"anyOf": [{"type": "string"}, {"type": "integer"}], "type": "object"}, []),
    (3, {"anyOf": [{"type": "string"}, {"type": "integer"}], "type": "object"}, []),
    (True, {"anyOf": [{"type": "string"}, {"type": "integer"}]}, ["value does not match any of the schemas"]),
    ({}, {"anyOf": 5, "required": ["a"]}, []),
    (1, {"anyOf": []}, ["value does not match any of the schemas"]),
    (1, {"anyOf": [True]}, []),
    # type
    (5.0, {"type": "integer"}, ["expected type 'integer', got 'number'"]),
    (-7, {"type": "integer"}, []),
    (5, {"type": "number"}, []),
    (None, {"type": "null"}, []),
    (False, {"type": "null"}, ["expected type 'null', got 'boolean'"]),
    ([], {"type": "object"}, ["expected type 'object', got 'array'"]),
    ({}, {"type": "array"}, ["expected type 'array', got 'object'"]),
    ("s", {"type": "boolean"}, ["expected type 'boolean', got 'string'"]),
    (None, {"type": "string"}, ["expected type 'string', got 'null'"]),
    (5, {"type": "string", "minLength": 2, "minimum": 10}, ["expected type 'string', got 'integer'"]),
    (5, {"type": "String"}, []),
    (5, {"type": ["string", "null"]}, []),
    # numbers: all four limits, in order, numbers printed plainly
    (7, {"minimum": 10, "exclusiveMaximum": 5}, ["value 7 is less than minimum 10", "value 7 must be less than 5"]),
    (3.0, {"maximum": 2.5}, ["value 3 is greater than maximum 2.5"]),
    (2, {"exclusiveMinimum": 2}, ["value 2 must be greater than 2"]),
    (1e21, {"maximum": 1}, ["value 1000000000000000000000 is greater than maximum 1"]),
    (0.1, {"minimum": 0.25}, ["value 0.1 is less than minimum 0.25"]),
    (5, {"minimum": "10"}, []),
    # strings: byte lengths, integer limits only, pattern search
    ("é", {"minLength": 2}, []),
    ("a", {"minLength": 2}, ["string length 1 is less than minimum 2"]),
    ("abcd", {"maxLength": 3}, ["string length 4 is greater than maximum 3"]),
    ("a", {"minLength": 2.0}, []),
    ("a", {"minLength": -1}, []),
    ("a", {"minLength": "3"}, []),
    ("abc", {"pattern": "["}, []),
    ("ba", {"pattern": "^a"}, ["string does not match pattern '^a'"]),
    ("abc", {"pattern": "b"}, []),
    ("ab", {"pattern": 5}, []),
    ("ab", {"minLength": 3, "pattern": "x"}, ["string length 2 is less than minimum 3", "string does not match pattern 'x'"]),
    # arrays
    ([1], {"minItems": 2}, ["array length 1 is less than minimum 2"]),
    ([1, 2, 3], {"maxItems": 2}, ["array length 3 is greater than maximum 2"]),
    ([1, "x"], {"items": {"type": "string"}}, ["at 'v[0]': expected type 'string', got 'integer'"]),
    ([[1]], {"items": {"items": {"type": "string"}}}, ["at 'v[0][0]': expected type 'string', got 'integer'"]),
    ([1, 2], {"items": False}, []),
    # objects
    ({}, {"required": ["a", 7, "a"]}, ["missing required property 'a'", "missing required property 'a'"]),
    (
        {"b": 1, "a": 2, "c": 3},
        {"properties": {"a": {"type": "string"}}, "additionalProperties": False},
        [
            "at 'v.a': expected type 'string', got 'integer'",
            "additional property 'b' is not allowed",
            "additional property 'c' is not allowed",
        ],
    ),
    ({"x": 1}, {"additionalProperties": False}, []),
    ({"x": 1}, {"properties": {}, "additionalProperties": {"type": "string"}}, []),
    ({"x": 1}, {"properties": {"x": {}, "y": {"type": "string"}}, "required": ["y"]}, ["missing required property 'y'"]),
    ({"u": {"tags": [1]}}, {"properties": {"u": {"properties": {"tags": {"items": {"type": "string"}}}}}},
     ["at 'v.u.tags[0]': expected type 'string', got 'integer'"]),
    # enum and const: structural equality where 1 and 1.0 differ
    (1.0, {"enum": [1, 2]}, ["value must be one of [Number(1), Number(2)]"]),
    ("blue", {"enum": ["red", "green"]}, ['value must be one of [String("red"), String("green")]']),
    (1, {"enum": [1, 2]}, []),
    ({"a": [1]}, {"enum": [{"a": [1]}]}, []),
    (0, {"const": None}, ["value must be Null"]),
    (4, {"const": 3}, ["value must be Number(3)"]),
    (2, {"const": 2.0}, ["value must be Number(2.0)"]),
    (1, {"const": 1e21}, ["value must be Number(1e21)"]),
    (1, {"const": True}, ["value must be Bool(true)"]),
    (1, {"const": 'say "hi"\\\n'}, ['value must be String("say \\"hi\\"\\\\\\n")']),
    (1, {"const": [1, "a"]}, ['value must be Array [Number(1), String("a")]']),
    (1, {"const": {"b": None, "a": [False]}}, ['value must be Object {"a": Array [Bool(false)], "b": Null}']),
    (1, {"enum": [[1]]}, ["value must be one of [Array [Number(1)]]"]),
    (5, {"minimum": 6, "enum": [1], "const": 2}, ["value 5 is less than minimum 6", "value must be one of [Number(1)]", "value must be Number(2)"]),
    # non-object schemas accept everything
    (1, False, []),
    (1, 5, []),
    (1, "string", []),
]


@pytest.mark.parametrize("value,schema,expected", CASES)
def test_keyword_rules(value, schema, expected):
    assert failures(value, schema) == expected


def test_root_paths_and_message():
    with pytest.raises(ValueError) as e:
        corvane.validate_json_schema({"age": "x"}, {"required": ["name"], "properties": {"age": {"type": "integer"}}})
    assert str(e.value) == (
        "Schema validation failed: missing required property 'name'; "
        "at 'age': expected type 'integer', got 'string'"
    )
    assert corvane.validate_json_schema({"a": 1}, {"type": "object"}) is True


def test_dict_subclasses_and_argument_errors():
    class D(dict):
        pass

    assert corvane.validate_json_schema(D(a=1), D(type="object")) is True
    for args, name in [(([], {}), "value"), (({}, "x"), "schema")]:
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            corvane.validate_json_schema(*args)
    with pytest.raises(TypeError):
        corvane.validate_json_schema(value={})


def test_catastrophic_pattern_is_bounded():
    # Patterns come from tool authors and values from a model: a runaway match is
    # stopped by the step limit and, being undecided, rejects the value.
    start = time.monotonic()
    with pytest.raises(ValueError, match="matching limit"):
        corvane.validate_json_schema({"s": "a" * 40 + "b"}, {"properties": {"s": {"pattern": "^(a+)+$"}}})
    assert time.monotonic() - start < 5  # generous: the point is that it returns at all
    assert corvane.validate_json_schema({"s": "a" * 40}, {"properties": {"s": {"pattern": "^(a+)+$"}}})


def test_deep_value_and_schema_do_not_exhaust_the_stack():
    value = leaf = {}
    schema = sleaf = {}
    for _ in range(450):
        leaf["x"] = {}
        leaf = leaf["x"]
        sleaf["properties"] = {"x": {}}
        sleaf = sleaf["properties"]["x"]
    sleaf["type"] = "string"
    with pytest.raises(ValueError, match=r"expected type 'string', got 'object'"):
        corvane.validate_json_schema(value, schema)


def test_schema_changed_in_place_is_seen():
    # Converted schemas are reused while unchanged; every change must be seen.
    schema = {"properties": {"a": {"const": 1}}}
    assert corvane.validate_json_schema({"a": 1}, schema)
    schema["properties"]["a"]["const"] = True  # equal under ==, different JSON
    with pytest.raises(ValueError, match=r"value must be Bool\(true\)"):
        corvane.validate_json_schema({"a": 1}, schema)
    schema["properties"]["a"] = {"const": 1.0}
    with pytest.raises(ValueError, match=r"value must be Number\(1.0\)"):
        corvane.validate_json_schema({"a": 1}, schema)
    schema["properties"]["b"] = {"type": "string"}
    with pytest.raises(ValueError, match=r"at 'b'"):
        corvane.validate_json_schema({"a": 1.0, "b": 2}, schema)
    del schema["properties"]["b"]
    schema["required"] = ["z"]
    with pytest.raises(ValueError, match="missing required property 'z'"):
        corvane.validate_json_schema({"a": 1.0}, schema)
    schema["required"].clear()
    assert corvane.validate_json_schema({"a": 1.0}, schema)
    for _ in range(20):  # many distinct schemas cycle through the cache
        assert corvane.validate_json_schema({}, {"type": "object"})
