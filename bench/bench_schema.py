"""validate_json_schema against jsonschema (validator built once) and fastjsonschema
(compiled once) on a realistic tool-argument schema, with a valid and an invalid
value; and the executor's overhead per Python tool call.

The schema is the kind a booking tool sends a model: nested objects, required keys,
closed objects, enums, string lengths and patterns, bounded numbers, an array of
objects. Every library checks the same value against the same schema; corvane's
time includes converting both dicts, since its API takes them as given.
Targets: at least 10x jsonschema and at least parity with fastjsonschema.
"""
from __future__ import annotations

import corvane
from common import Result, best_time

SCHEMA = {
    "type": "object",
    "properties": {
        "origin": {"type": "string", "pattern": "^[A-Z]{3}$"},
        "destination": {"type": "string", "pattern": "^[A-Z]{3}$"},
        "date": {"type": "string", "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}$"},
        "cabin": {"type": "string", "enum": ["economy", "premium", "business", "first"]},
        "passengers": {
            "type": "array",
            "minItems": 1,
            "maxItems": 9,
            "items": {
                "type": "object",
                "properties": {
                    "name": {"type": "string", "minLength": 1, "maxLength": 100},
                    "age": {"type": "integer", "minimum": 0, "maximum": 120},
                    "loyalty_id": {"anyOf": [{"type": "string", "pattern": "^[A-Z0-9]{6,12}$"}, {"type": "null"}]},
                },
                "required": ["name", "age"],
                "additionalProperties": False,
            },
        },
        "max_price": {"type": "number", "exclusiveMinimum": 0},
        "flexible": {"type": "boolean"},
        "notes": {"type": "string", "maxLength": 500},
    },
    "required": ["origin", "destination", "date", "passengers"],
    "additionalProperties": False,
}

VALID = {
    "origin": "SFO",
    "destination": "NRT",
    "date": "2025-03-14",
    "cabin": "business",
    "passengers": [
        {"name": "Ada Lovelace", "age": 36, "loyalty_id": "AB12CD34"},
        {"name": "Charles Babbage", "age": 79, "loyalty_id": None},
    ],
    "max_price": 4200.5,
    "flexible": True,
    "notes": "aisle seats if possible",
}

INVALID = {
    "origin": "sfo",
    "destination": "NRT",
    "date": "14/03/2025",
    "cabin": "coach",
    "passengers": [{"name": "", "age": 150, "pet": "cat"}],
    "max_price": 0,
    "extra": 1,
}


def run() -> list[Result]:
    import fastjsonschema
    import jsonschema

    validator_cls = jsonschema.validators.validator_for(SCHEMA)
    validator = validator_cls(SCHEMA)
    compiled = fastjsonschema.compile(SCHEMA)

    def ours(value):
        try:
            return corvane.validate_json_schema(value, SCHEMA)
        except ValueError:
            return False

    def js(value):
        # Every failure, as corvane reports them all.
        return not list(validator.iter_errors(value))

    def fjs(value):
        try:
            compiled(value)
            return True
        except fastjsonschema.JsonSchemaException:
            return False

    for fn in (ours, js, fjs):
        assert fn(VALID) is True and fn(INVALID) is False, fn

    results = []
    # fastjsonschema stops at the first failure; corvane and jsonschema report them
    # all, so the value with one mistake is the like-for-like invalid case.
    one_mistake = dict(VALID, cabin="coach")
    for label, value in (("valid", VALID), ("invalid_one", one_mistake), ("invalid_many", INVALID)):
        results.append(Result(
            f"validate_json_schema_{label}",
            best_time(lambda: ours(value), repeat=7, number=2000),
            {
                "jsonschema": best_time(lambda: js(value), repeat=5, number=200),
                "fastjsonschema": best_time(lambda: fjs(value), repeat=7, number=2000),
            },
            target=">= 10x jsonschema, >= 1x fastjsonschema",
        ))

    # Executor overhead: the same function called directly and as a registered tool
    # (argument conversion, schema check, timing, result conversion and packing).
    def lookup(args):
        return {"city": args["city"], "temp": 21.5}

    tool_schema = {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}
    reg = corvane.ToolRegistry()
    reg.register(corvane.create_tool("lookup", "Look up", tool_schema, lookup))
    ex = corvane.ToolExecutor(reg)
    args = {"city": "Lisbon"}
    assert ex.execute("lookup", args).result == lookup(args)
    direct = best_time(lambda: lookup(args), repeat=7, number=20000)
    through = best_time(lambda: ex.execute("lookup", args), repeat=7, number=20000)
    results.append(Result(
        "tool_executor_call", through, {"direct python call": direct},
        target=f"overhead {(through - direct) * 1e6:.2f} us per call",
    ))
    return results


if __name__ == "__main__":
    for r in run():
        print(r.line())
