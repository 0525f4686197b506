"""Run one query against one file and print the result lines.

    .venv/bin/python examples/run_query.py QUERY PATH
"""
import sys

import _vesko


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    query, path = sys.argv[1], sys.argv[2]
    try:
        lines = _vesko.run_file(query, path)
    except (ValueError, OSError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
