#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that a file holds exactly one JSON value, valid against one
# definition of the program's schema: validate_json.py SCHEMA DEFINITION FILE.
# Exit 0 when valid; 1 with every error on stderr; 2 when the schema itself is
# no valid draft 2020-12 schema.
import json
import sys

import jsonschema

schema_path, definition, value_path = sys.argv[1:4]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
try:
    jsonschema.Draft202012Validator.check_schema(schema)
except jsonschema.SchemaError as e:
    print(f"{schema_path}: {e.message}", file=sys.stderr)
    sys.exit(2)
if definition not in schema["$defs"]:
    print(f"{schema_path} has no definition {definition}", file=sys.stderr)
    sys.exit(2)
# The definition, resolved within the whole schema.
target = {k: v for k, v in schema.items() if k != "anyOf"}
target["$ref"] = "#/$defs/" + definition
with open(value_path, encoding="utf-8") as f:
    text = f.read()
try:
    value = json.loads(text)  # one value and nothing else around it
except json.JSONDecodeError as e:
    print(f"not one JSON value: {e}\n{text}", file=sys.stderr)
    sys.exit(1)
errors = sorted(jsonschema.Draft202012Validator(target).iter_errors(value), key=lambda e: list(e.path))
for e in errors:
    print(f"{'/'.join(map(str, e.path)) or '(top)'}: {e.message}", file=sys.stderr)
sys.exit(1 if errors else 0)
