"""A loopback relay in front of a server the tests start (a real one or a
fake): what the client sends passes at once; what the server answers passes
at full speed up to `fast` bytes a connection, then one byte every `gap`
seconds, as a slow or hostile network would hand it over. The relay stops at
the end of its test, and so do the connections it carries."""

import socket
import threading


class TrickleRelay:
    def __init__(self, port, fast=40 * 1024, gap=0.01, host="127.0.0.1"):
        self.upstream = (host, port)
        self.fast = fast
        self.gap = gap
        self.stopping = threading.Event()
        self.connections = 0
        self.sockets = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _keep(self, *socks):
        with self.lock:
            self.sockets.extend(socks)

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                server = socket.create_connection(self.upstream, timeout=5)
            except OSError:
                client.close()
                continue
            self.connections += 1
            self._keep(client, server)
            threading.Thread(target=self._up, args=(client, server), daemon=True).start()
            threading.Thread(target=self._down, args=(server, client), daemon=True).start()

    def _up(self, client, server):
        try:
            while not self.stopping.is_set():
                data = client.recv(65536)
                if not data:
                    break
                server.sendall(data)
        except OSError:
            pass
        finally:
            _shut(server)

    def _down(self, server, client):
        passed = 0
        try:
            while not self.stopping.is_set():
                data = server.recv(65536)
                if not data:
                    break
                quick = max(0, min(len(data), self.fast - passed))
                if quick:
                    client.sendall(data[:quick])
                    passed += quick
                for i in range(quick, len(data)):
                    if self.stopping.wait(self.gap):
                        return
                    client.sendall(data[i:i + 1])
                    passed += 1
        except OSError:
            pass
        finally:
            _shut(client)

    def close(self):
        self.stopping.set()
        self.sock.close()
        with self.lock:
            for s in self.sockets:
                _shut(s)
                s.close()
        self.thread.join(5)


def _shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
