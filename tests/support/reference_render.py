#!/usr/bin/env python3
"""Renders chat templates the way the models' makers render them: Jinja2 with
the conventions of Hugging Face's apply_chat_template. The tests compare our
renderer with it.

Usage: reference_render.py REQUEST RESULTS. REQUEST is a JSON file
  {"now": "2026-07-04T09:05:00",
   "cases": [{"source": <template>, "context": {...}, "mutable": <optional bool>}, ...]};
RESULTS receives {"results": [{"text": ...} | {"error": ...}, ...]} in the same order.
"""

import json
import sys
from datetime import datetime

import jinja2
import jinja2.ext
from jinja2.sandbox import ImmutableSandboxedEnvironment, SandboxedEnvironment


class GenerationTags(jinja2.ext.Extension):
    """{% generation %} marks training spans; it renders its body unchanged."""

    tags = {"generation"}

    def parse(self, parser):
        next(parser.stream)
        return parser.parse_statements(("name:endgeneration",), drop_needle=True)


def make_environment(now, environment=ImmutableSandboxedEnvironment, extensions=()):
    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
        return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators,
                          sort_keys=sort_keys)

    def strftime_now(fmt):
        return now.strftime(fmt)

    env = environment(trim_blocks=True, lstrip_blocks=True,
                      extensions=[GenerationTags, jinja2.ext.loopcontrols, *extensions])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = strftime_now
    return env


def error_result(e):
    return {"error": f"{type(e).__name__}: {e}"}


def render(envs, compiled, case):
    # A template is compiled once per sandbox and rendered with every
    # conversation, as apply_chat_template caches it; compiling is most of
    # the time, and a template that does not compile fails every case alike.
    kind = "mutable" if case.get("mutable") else "immutable"
    key = (kind, case["source"])
    if key not in compiled:
        try:
            compiled[key] = envs[kind].from_string(case["source"])
        except Exception as e:  # every failure is a result the test compares
            compiled[key] = e
    template = compiled[key]
    if isinstance(template, Exception):
        return error_result(template)
    try:
        return {"text": template.render(**case["context"])}
    except Exception as e:
        return error_result(e)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    now = datetime.fromisoformat(request["now"])
    # Templates that change lists in place ({% do items.append(x) %}) need a
    # sandbox that allows it and the do statement; apply_chat_template's has
    # neither.
    envs = {"immutable": make_environment(now),
            "mutable": make_environment(now, SandboxedEnvironment, [jinja2.ext.do])}
    compiled = {}
    results = [render(envs, compiled, case) for case in request["cases"]]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"results": results}, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
