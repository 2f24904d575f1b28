"""PromptTemplate.render against jinja2 on the same templates and variables.

jinja2 templates are compiled once outside the timing (its fastest use); corvane
templates are built once too. Each case renders from a dict of str to str.
Target: at least 3x jinja2.
"""
from __future__ import annotations

import jinja2

import corvane
from common import Result, best_time

CASES = {
    "greeting": ("Hello {{ name }}, welcome to {{ place }}!", {"name": "Ada", "place": "the lab"}),
    "code_review": (
        "Review the following {{ language }} code for issues, improvements, and best practices:\n\n"
        "```{{ language }}\n{{ code }}\n```\n\nProvide a detailed review:",
        {"language": "python", "code": "def f(x):\n    return x * 2\n" * 20},
    ),
    "filters": (
        "{{ title | upper }}: {{ name | lower }} ({{ user | capitalize }}) - {{ text | trim }}",
        {"title": "Report", "name": "ALICE", "user": "bob", "text": "   some padded text   "},
    ),
    "rag_prompt": (
        "Context:\n{{ context }}\n\nQuestion: {{ question }}\n\nAnswer based only on the context provided:",
        {"context": "lorem ipsum dolor sit amet " * 400, "question": "What is it about?"},
    ),
    "many_placeholders": (
        " ".join(f"{{{{ v{i} }}}} and" for i in range(200)),
        {f"v{i}": f"value-{i}" for i in range(200)},
    ),
}


def run() -> list[Result]:
    env = jinja2.Environment(autoescape=False, keep_trailing_newline=True)
    results = []
    for name, (text, variables) in CASES.items():
        ours = corvane.PromptTemplate(text)
        theirs = env.from_string(text)
        assert ours.render(variables) == theirs.render(variables), name
        number = 2000 if len(text) < 2000 else 200
        mine = best_time(lambda: ours.render(variables), number=number)
        peer = best_time(lambda: theirs.render(variables), number=number)
        results.append(Result(f"template_render_{name}", mine, {"jinja2": peer}, target=">= 3x jinja2"))
    return results


if __name__ == "__main__":
    for r in run():
        print(r.line())
