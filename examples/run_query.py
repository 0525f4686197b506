"""Run one query against one source and print the result lines.

    .venv/bin/python examples/run_query.py [--format WORD] QUERY SOURCE

SOURCE is anything `_vesko.open` opens: a file by its kind, a directory, an
archive, a prefixed source (`text:letter.docx`, `git:repo`, ...) or `-` for
standard input, which is read by its content (JSON, JSON Lines, XML or
HTML). `--format WORD` reads a file or standard input by a
format word instead, as `_vesko.load` and `_vesko.loads` do: json, jsonl,
yaml, toml, csv, tsv, xml, html, markdown, text. Nodes print as their paths,
texts as they are, records and lists as JSON, null as an empty line, numbers
as the engine writes them.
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


def document(source, word):
    if word is None:
        return _vesko.open(source)
    if source == "-":
        return _vesko.loads(sys.stdin.read(), word)
    return _vesko.load(source, word)


def main() -> int:
    args = sys.argv[1:]
    word = None
    if len(args) == 4 and args[0] == "--format":
        word, args = args[1], args[2:]
    elif len(args) == 3 and args[0].startswith("--format="):
        word, args = args[0].removeprefix("--format="), args[1:]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    query, source = args
    try:
        values = document(source, word).values(query)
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
