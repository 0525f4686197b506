"""The shared HTTP agent against requests, and the body reader against a
socket read and bytes.decode, over one loopback server in a process of its
own (a raw-socket server, so that the server's cost is small and the same
for both clients). One run each:

- 10,000 GETs of a 1 KB body through the agent (`_vesko._testing`) and
  through one requests.Session; the TCP connects each client needed;
- one 200 MB UTF-8 body through the agent and body reader, and through a
  plain socket read followed by bytes.decode("utf-8").

    PYTHONPATH=build/dev/python python3 bench/http_agent_bench.py [--gets 10000] [--mb 200]
"""

import argparse
import multiprocessing
import socket
import threading
import time

import _vesko._testing as testing

try:
    import requests
except ImportError:
    requests = None


def serve(port_queue, big_mb):
    small = "x" * 1024
    # Mixed one-, two- and three-byte characters, 200 MB in all.
    unit = ("plain ascii text, " + "é" * 8 + "日本語" + "\n").encode()
    big = unit * (big_mb * 1024 * 1024 // len(unit))
    head_small = f"HTTP/1.1 200 OK\r\nContent-Length: {len(small)}\r\n\r\n".encode() + small.encode()
    head_big = f"HTTP/1.1 200 OK\r\nContent-Length: {len(big)}\r\n\r\n".encode()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(120)  # stops by itself when nobody comes
    port_queue.put(listener.getsockname()[1])

    def conn(c):
        c.settimeout(60)
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    data = c.recv(65536)
                    if not data:
                        return
                    buf += data
                head, buf = buf.split(b"\r\n\r\n", 1)
                if head.split(b" ", 2)[1] == b"/big":
                    c.sendall(head_big)
                    c.sendall(big)
                else:
                    c.sendall(head_small)
        except OSError:
            return
        finally:
            c.close()

    while True:
        try:
            c, _ = listener.accept()
        except OSError:
            return
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=conn, args=(c,), daemon=True).start()


def raw_get(port, path):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    buf = bytearray()
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    head, _, rest = bytes(buf).partition(b"\r\n\r\n")
    length = int([line for line in head.split(b"\r\n") if line.lower().startswith(b"content-length")][0].split(b":")[1])
    body = bytearray(rest)
    while len(body) < length:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        body += chunk
    s.close()
    return bytes(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gets", type=int, default=10000)
    ap.add_argument("--mb", type=int, default=200)
    args = ap.parse_args()
    q = multiprocessing.Queue()
    server = multiprocessing.Process(target=serve, args=(q, args.mb), daemon=True)
    server.start()
    port = q.get(timeout=120)
    url = f"http://127.0.0.1:{port}/small"
    try:
        c0 = testing.http_agent_stats()[1]
        t0 = time.perf_counter()
        for _ in range(args.gets):
            testing.http_request("GET", url)
        agent_s = time.perf_counter() - t0
        agent_connects = testing.http_agent_stats()[1] - c0
        print(f"{args.gets} GETs, 1 KB: agent {agent_s:.3f} s ({agent_connects} connect)")
        if requests is not None:
            with requests.Session() as session:
                session.trust_env = False
                t0 = time.perf_counter()
                for _ in range(args.gets):
                    r = session.get(url)
                    r.text
                req_s = time.perf_counter() - t0
            print(f"{args.gets} GETs, 1 KB: requests.Session {req_s:.3f} s; agent/requests = {agent_s / req_s:.3f}")

        big = f"http://127.0.0.1:{port}/big"
        t0 = time.perf_counter()
        status, text = testing.http_request("GET", big)
        ours = time.perf_counter() - t0
        size = len(text.encode())
        del text
        t0 = time.perf_counter()
        body = raw_get(port, "/big")
        read_s = time.perf_counter() - t0
        t1 = time.perf_counter()
        decoded = body.decode("utf-8")
        decode_s = time.perf_counter() - t1
        assert len(body) == size, (len(body), size)
        del decoded, body
        peer = read_s + decode_s
        print(f"{size / 1e6:.0f} MB body: agent + read_body + str {ours:.3f} s; socket read {read_s:.3f} s + "
              f"decode {decode_s:.3f} s = {peer:.3f} s; ours/peer = {ours / peer:.3f}")
    finally:
        server.terminate()
        server.join(10)


if __name__ == "__main__":
    main()
