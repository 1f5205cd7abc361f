#!/usr/bin/env python3
"""A small backup server for the tests: stores envelopes and key boxes per node in memory, speaks the backup
protocol on loopback and records what it received. Control calls under /_ switch failure modes.

Prints its port on the first line of standard output. Usage: backup_server.py TOKEN [PORT]
"""
import hashlib
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = sys.argv[1] if len(sys.argv) > 1 else "tok"
lock = threading.Lock()
backups = {}   # (node, name) -> (bytes, mtime text)
keyboxes = {}  # node -> bytes
received = []  # what came in, oldest first
mode = {"mode": "", "only": "", "delay": 0}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def control(self, method):
        global mode
        if self.path == "/_mode" and method == "POST":
            with lock:
                mode = {"mode": "", "only": "", "delay": 0, **json.loads(self.body() or b"{}")}
            return self.answer(200, {"ok": True})
        if self.path == "/_log":
            with lock:
                return self.answer(200, received)
        if self.path == "/_reset" and method == "POST":
            with lock:
                backups.clear(); keyboxes.clear(); received.clear()
                mode = {"mode": "", "only": "", "delay": 0}
            return self.answer(200, {"ok": True})
        if self.path.startswith("/_keybox/") and method == "PUT":  # plants a key box as another machine would
            with lock:
                keyboxes[self.path.split("/")[2]] = self.body()
            return self.answer(200, {"ok": True})
        return self.answer(404, {"error": "no such control"})

    def handle_call(self, method):
        if self.path.startswith("/_"):
            return self.control(method)
        data = self.body() if method == "PUT" else b""
        with lock:
            received.append({"method": method, "path": self.path, "token": self.headers.get("X-Token", ""),
                             "sha256": self.headers.get("X-Sha256", ""), "size": len(data)})
            m = dict(mode)
        applies = not m["only"] or f"{method} {self.path}".startswith(m["only"])
        if applies and m["mode"] == "slow":
            time.sleep(float(m.get("delay") or 5))
        if applies and m["mode"] == "401":
            return self.answer(401, {"ok": False, "error": "接入码不对"})
        if applies and m["mode"] == "500":
            return self.answer(500, {"ok": False, "error": "服务器磁盘满了"})
        if applies and m["mode"] == "403":
            return self.answer(403, {"ok": False, "error": "不收密钥"})
        if applies and m["mode"] == "nonjson":
            return self.answer(200, b"<html>gateway</html>", "text/html")
        if self.headers.get("X-Token", "") != TOKEN:
            return self.answer(401, {"ok": False, "error": "接入码不对"})
        parts = self.path.split("/")
        if len(parts) >= 3 and parts[1] == "keybox":
            node = parts[2]
            if method == "PUT":
                with lock:
                    keyboxes[node] = data
                return self.answer(200, {"ok": True})
            with lock:
                box = keyboxes.get(node)
            if box is None:
                return self.answer(404, {"ok": False, "error": "没有托管的密钥"})
            return self.answer(200, box, "application/octet-stream")
        if len(parts) == 4 and parts[1] == "backup":
            node, name = parts[2], parts[3]
            if method == "PUT":
                digest = hashlib.sha256(data).hexdigest()
                with lock:
                    backups[(node, name)] = (data, time.strftime("%Y-%m-%d %H:%M:%S"))
                if applies and m["mode"] == "wrong_hash":
                    digest = "0" * 64
                return self.answer(200, {"ok": True, "sha256": digest})
            if name == "":
                with lock:
                    rows = [{"name": n, "mtime": t, "size": len(b)} for (nd, n), (b, t) in backups.items() if nd == node]
                rows.sort(key=lambda r: r["name"], reverse=True)
                return self.answer(200, {"ok": True, "data": rows})
            with lock:
                found = backups.get((node, name))
            if found is None:
                return self.answer(404, {"ok": False, "error": "没有这份备份"})
            return self.answer(200, found[0], "application/octet-stream")
        return self.answer(404, {"ok": False, "error": "not found"})

    def do_GET(self):
        self.handle_call("GET")

    def do_PUT(self):
        self.handle_call("PUT")

    def do_POST(self):
        self.handle_call("POST")


def main():
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
