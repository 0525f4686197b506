"""Run one query against one source and print the result lines.

    .venv/bin/python examples/run_query.py [--graft] [--no-graft] [--format WORD] QUERY SOURCE

SOURCE is anything `_vesko.open` opens: a file by its kind, a directory, an
archive, a prefixed source (`text:letter.docx`, `git:repo`, ...) or `-` for
standard input, which is read by its content (JSON, JSON Lines, XML or
HTML); its options follow its last `?` (`data.csv?delimiter=;`). `--graft`
and `--no-graft` are the options `_vesko.open` takes as `graft=True` and
`no_graft=True`: every parseable file of a directory as its document below
its file node, or every file and member kept opaque. `--format WORD` reads a
file or standard input by a format word instead, as `_vesko.load` and
`_vesko.loads` do: json, jsonl, yaml, toml, csv, tsv, xml, html, markdown,
text. Nodes print as their paths, texts as they are, records and lists as
JSON, null as an empty line, numbers as the engine writes them.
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


# The command-line spellings of the keyword options of `_vesko.open`.
OPEN_OPTIONS = {"--graft": "graft", "--no-graft": "no_graft"}


def document(source, word, options):
    if word is None:
        return _vesko.open(source, **options)
    if source == "-":
        return _vesko.loads(sys.stdin.read(), word)
    return _vesko.load(source, word)


def arguments(args):
    """The format word, the open options and the query and source; None for a usage fault."""
    word, options = None, {}
    while len(args) > 2 and args[0].startswith("--"):
        option, args = args[0], args[1:]
        if option in OPEN_OPTIONS:
            options[OPEN_OPTIONS[option]] = True
        elif option == "--format":
            word, args = args[0], args[1:]
        elif option.startswith("--format="):
            word = option.removeprefix("--format=")
        else:
            return None
    # A format word reads one text; the open options are a source's.
    if len(args) != 2 or (word is not None and options):
        return None
    return word, options, args[0], args[1]


def main() -> int:
    parsed = arguments(sys.argv[1:])
    if parsed is None:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    word, options, query, source = parsed
    try:
        doc = document(source, word, options)
    except (ValueError, OSError) as err:
        hint = ""
        if source == "-" and word is None and isinstance(err, ValueError):
            # Standard input has no name to tell its format by.
            hint = " (standard input is read by its content: name its format with --format WORD, e.g. --format yaml)"
        print(f"error: {err}{hint}", file=sys.stderr)
        return 1
    try:
        values = doc.values(query)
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
