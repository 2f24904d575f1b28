"""A plain-Python model of template rendering, written straight from the rules with
the standard library's backtracking regular expressions.

The module's renderer scans placeholders without a regex engine (to stay linear on
hostile templates); this model is what it is checked against, case by case and on
generated templates.
"""
from __future__ import annotations

import re

# Unicode White_Space, spelt out: Python's own \s and str.strip() also count
# U+001C..U+001F, which are not whitespace.
WS_CHARS = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"
_WS = re.escape(WS_CHARS)
_S = f"[{_WS}]"

FILTER = re.compile(r"\{\{" + _S + r"*([^|}" + _WS + r"]+)" + _S + r"*\|" + _S + r"*([^}]+)" + _S + r"*\}\}")
PLAIN = re.compile(r"\{\{" + _S + r"*([^|}]+?)" + _S + r"*\}\}")
LISTING = re.compile(r"\{\{([^}]+)\}\}")


class Missing(Exception):
    pass


def trim(s: str) -> str:
    return s.strip(WS_CHARS)


def split_ws(s: str) -> list[str]:
    return [w for w in re.split(_S + "+", s) if w]


def unquote(s: str) -> str:
    return s.strip('"').strip("'")


def cut_bytes(s: str, n: int) -> str:
    """The longest prefix of at most n UTF-8 bytes."""
    out, size = [], 0
    for ch in s:
        size += len(ch.encode())
        if size > n:
            break
        out.append(ch)
    return "".join(out)


def apply_filter(f: str, v: str) -> str:
    k = f.lower()
    if k in ("upper", "uppercase"):
        return v.upper()
    if k in ("lower", "lowercase"):
        return v.lower()
    if k == "title":
        return " ".join(w[0].upper() + w[1:].lower() for w in split_ws(v))
    if k == "capitalize":
        return v[:1].upper() + v[1:]
    if k in ("trim", "strip"):
        return trim(v)
    if k == "length":
        return str(len(v.encode()))
    if k == "wordcount":
        return str(len(split_ws(v)))
    if k == "first":
        return v[:1]
    if k == "last":
        return v[-1:]
    if k == "reverse":
        return v[::-1]
    if f.startswith("truncate(") and f.endswith(")"):
        inner = trim(f[len("truncate("):-1])
        if re.fullmatch(r"\+?[0-9]+", inner, re.ASCII) and int(inner) < 2**64 and int(inner) < len(v.encode()):
            return cut_bytes(v, int(inner)) + "..."
        return v
    if f.startswith("replace(") and f.endswith(")"):
        parts = f[len("replace("):-1].split(",")
        if len(parts) != 2:
            return v
        a, b = (unquote(trim(p)) for p in parts)
        return v.replace(a, b)
    if f.startswith("default(") and f.endswith(")"):
        return v if v else unquote(f[len("default("):-1])
    return v


def variables(template: str) -> list[str]:
    return [trim(m.group(1)) for m in LISTING.finditer(template)]


def render(template: str, values: dict, defaults: dict | None = None, strict: bool = False) -> str:
    defaults = defaults or {}

    def value(name):
        if name in values:
            return values[name]
        return defaults.get(name)

    if strict:
        for entry in variables(template):
            name = trim(entry.split("|", 1)[0])
            if value(name) is None:
                raise Missing(name)

    def first(m):
        name, f = trim(m.group(1)), trim(m.group(2))
        v = value(name)
        return apply_filter(f, "{{" + name + "}}" if v is None else v)

    def second(m):
        name = trim(m.group(1))
        v = value(name)
        if v is not None:
            return v
        return "{{ " + name + " }}" if strict else ""

    return PLAIN.sub(second, FILTER.sub(first, template))
