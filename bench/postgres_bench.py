"""PostgreSQL documents against psycopg, one run each, over one loopback
server started here (the tests' fixture: initdb in a temporary folder,
stopped at the end), on a generated table of 1,000,000 orders with an index
on customer_id:

- `/orders[customer_id = 7]`-style keyed lookup (`/orders/*[::customer_id = 7]`)
  against psycopg running the same SELECT; the statements the server logged
  for the lookup are counted (one is the goal);
- the sum of `::total` over the whole table against psycopg fetching every
  row; each side runs in a fresh process, whose peak resident size over its
  baseline is set beside the rows' text size.

    PYTHONPATH=build/dev/python python3 bench/postgres_bench.py [--rows 1000000]
"""

import argparse
import os
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from postgres_fixture import running_server  # noqa: E402


def child(code):
    """Runs code in a fresh interpreter; gives (seconds, peak growth in bytes, printed value)."""
    script = textwrap.dedent("""
        import resource, sys, time
        import _vesko, psycopg
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
    """) + textwrap.dedent(code) + textwrap.dedent("""
        took = time.perf_counter() - start
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(took, (peak - base) * 1024, repr(out))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    took, grew, out = done.stdout.strip().split(" ", 2)
    return float(took), int(grew), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    args = ap.parse_args()

    def absent(reason):
        sys.exit("cannot run: " + reason)

    with running_server(absent) as server:
        db = server.database(f"""
            CREATE TABLE orders(id integer PRIMARY KEY, customer_id integer, total numeric(10,2), note text);
            INSERT INTO orders SELECT g, g % 50000, (g % 1000) / 4.0, 'order ' || g
              FROM generate_series(1, {args.rows}) g;
            CREATE INDEX orders_customer ON orders(customer_id);
            ANALYZE orders;
        """)
        url = server.url(db=db)
        with server.connect(db) as c:
            text_bytes = c.execute("SELECT sum(length(id::text) + length(customer_id::text) + length(total::text)"
                                   " + length(note)) FROM orders").fetchone()[0]
        dsn = f"host=127.0.0.1 port={server.port} user=postgres dbname={db} sslmode=disable"

        before = len(server.statements(db))
        vesko_key = child(f"""
            doc = _vesko.open({url!r})
            opened = time.perf_counter() - start
            out = (len(doc.nodes("/orders/*[::customer_id = 7]")), opened)
        """)
        found, opened = eval(vesko_key[2])
        lookups = [s for s in server.statements(db)[before:] if "FROM \"orders\"" in s]
        peer_key = child(f"""
            with psycopg.connect({dsn!r}) as c:
                out = len(c.execute("SELECT id, customer_id, total::text, note FROM orders WHERE customer_id = 7"
                                    " ORDER BY id").fetchall())
        """)
        # The open (connect and catalogue: 1 + 3 statements) is shown apart;
        # psycopg's time holds its connect.
        print(f"keyed lookup: vesko open {opened * 1000:.1f} ms + lookup {(vesko_key[0] - opened) * 1000:.1f} ms "
              f"({found} rows, {len(lookups)} statement(s)), psycopg connect + SELECT {peer_key[0] * 1000:.1f} ms "
              f"({peer_key[2]} rows); ratio with open {vesko_key[0] / peer_key[0]:.2f}")

        vesko_sum = child(f"""
            doc = _vesko.open({url!r})
            out = doc.values("/orders/*::total @| sum")
        """)
        peer_sum = child(f"""
            with psycopg.connect({dsn!r}) as c:
                rows = c.execute("SELECT id, customer_id, total::text, note FROM orders ORDER BY id").fetchall()
                out = sum(float(r[2]) for r in rows)
        """)
        print(f"whole-table sum: vesko {vesko_sum[0]:.2f} s = {vesko_sum[2]}, psycopg {peer_sum[0]:.2f} s = "
              f"{peer_sum[2]}; ratio {vesko_sum[0] / peer_sum[0]:.2f}")
        print(f"peak growth: vesko {vesko_sum[1] / 1e6:.0f} MB, psycopg {peer_sum[1] / 1e6:.0f} MB; rows' text "
              f"{text_bytes / 1e6:.0f} MB; vesko / text {vesko_sum[1] / text_bytes:.2f}")


if __name__ == "__main__":
    main()
