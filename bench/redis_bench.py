"""Redis sources against their peers, one run each, over one loopback
redis-server started here (in a temporary folder, stopped by its PID):

- opening 1,000,000 keys (the key-name snapshot and its tree) against
  `redis-cli --scan | sort -u` (Debian's redis-cli 7.0 has no --count, so
  it scans with the server's default COUNT of 10, where the open asks for
  1000 a call);
- reading 10,000 hashes of 20 fields through `/*/* @| count` against the
  PyPI client's HGETALL in a loop over the same keys.

    PYTHONPATH=build/dev/python python3 bench/redis_bench.py [--keys 1000000] [--hashes 10000]
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import redis

import _vesko


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(f):
    start = time.perf_counter()
    out = f()
    return time.perf_counter() - start, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", type=int, default=1_000_000)
    ap.add_argument("--hashes", type=int, default=10_000)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="vesko-redis-bench-")
    port = free_port()
    server = subprocess.Popen(["redis-server", "--bind", "127.0.0.1", "--port", str(port), "--save", "",
                               "--appendonly", "no", "--dir", folder, "--enable-debug-command", "local"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        client = redis.Redis(host="127.0.0.1", port=port)
        for _ in range(200):
            try:
                client.ping()
                break
            except redis.exceptions.ConnectionError:
                time.sleep(0.05)
        # Database 0: the key names, "key:0" to "key:N-1".
        client.execute_command("DEBUG", "POPULATE", args.keys, "key")
        peer, _ = timed(lambda: subprocess.run(
            f"redis-cli -p {port} --scan | sort -u > /dev/null", shell=True, check=True))
        ours, doc = timed(lambda: _vesko.open(f"redis://127.0.0.1:{port}/0"))
        assert doc.values("/key/* @| count") == [args.keys]
        print(f"open, {args.keys:,} keys: ours {ours:.3f} s, redis-cli --scan | sort -u {peer:.3f} s, "
              f"ratio {ours / peer:.2f}")
        del doc

        # Database 1: hashes of 20 fields.
        hashes = redis.Redis(host="127.0.0.1", port=port, db=1)
        names = [f"h{i}" for i in range(args.hashes)]
        with hashes.pipeline(transaction=False) as p:
            for n in names:
                p.hset(n, mapping={f"field{j}": f"value {j} of {n}" for j in range(20)})
            p.execute()
        fields = 0

        def peer_read():
            total = 0
            for n in names:
                total += len(hashes.hgetall(n))
            return total

        peer, fields = timed(peer_read)
        opening, doc = timed(lambda: _vesko.open(f"redis://127.0.0.1:{port}/1"))
        query, got = timed(lambda: doc.values("/*/* @| count"))
        assert got == [fields] == [20 * args.hashes], (got, fields)
        print(f"{args.hashes:,} hashes of 20 fields: ours {query:.3f} s (+ open {opening:.3f} s), "
              f"redis-py HGETALL loop {peer:.3f} s, ratio {query / peer:.2f} "
              f"({(query + opening) / peer:.2f} with the open)")
    finally:
        os.kill(server.pid, signal.SIGTERM)
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
