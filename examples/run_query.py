"""Run one query against one source and print the result lines.

    .venv/bin/python examples/run_query.py QUERY SOURCE

SOURCE is anything `_vesko.open` opens: a file by its kind, a directory, an
archive, a prefixed source (`text:letter.docx`, `git:repo`, ...) or `-` for
standard input. Nodes print as their paths, texts as they are, records and
lists as JSON, null as an empty line, numbers as the engine writes them.
"""
import json
import os
import sys

import _vesko


def whole(value):
    """A float that holds a whole number (12.0) as that number: 12."""
    if isinstance(value, float) and repr(value).endswith(".0"):
        return int(value)
    if isinstance(value, dict):
        return {key: whole(item) for key, item in value.items()}
    if isinstance(value, list):
        return [whole(item) for item in value]
    return value


def line(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(whole(value), ensure_ascii=False, default=line)
    if isinstance(value, _vesko.Quantity):
        return value.written or f"{line(value.magnitude)} {value.unit}"
    return str(whole(value))


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    query, source = sys.argv[1], sys.argv[2]
    try:
        values = _vesko.open(source).values(query)
    except (ValueError, OSError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    try:
        for value in values:
            print(line(value))
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader stopped early (`| head`): end quietly, as command-line
        # tools do, with nothing left to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
