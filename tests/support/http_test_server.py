#!/usr/bin/env python3
"""HTTP and HTTPS on one port of 127.0.0.1, for the download tests.

    http_test_server.py ROOT WORKDIR [--expired]

Makes a test CA and a server certificate (for IP 127.0.0.1 only; with
--expired one whose validity ended yesterday) in WORKDIR
with openssl, prints "PORT CA_FILE" on one line and serves until killed. A
connection whose first byte is a TLS handshake record is served over TLS.
Every request path is appended to WORKDIR/requests.log (and, after its
scheme, "https /path", to WORKDIR/schemes.log), and every answer,
once sent, to WORKDIR/answers.log as "N PATH STATUS BODY-BYTES-SENT", N being
its request's line in requests.log (counted from 0): answers on two
connections may be logged in the other order than their requests came.

Paths:
  /status/N        status N with a short body
  /nolength        200 with a body and no Content-Length
  /nolength-stall  200 without Content-Length, then nothing for a minute
  /reset-after-head  Content-Length 1000, no body, then the connection is reset
  /no-status       an answer without a status line (HTTP/0.9)
  /bad-status      a status line whose code is no number
  /short           Content-Length 1000, 100 bytes, then the connection closes
  /empty           200 with Content-Length 0
  /stall           Content-Length 1000000, 10 bytes, then nothing for a minute
  /large/N         200 with N bytes of a repeated pattern
  /endless         200 without Content-Length, a body that never ends
  /headers         200 with the request line and headers as the body
  /redirect?TO     302 to the path TO
  anything else    the file under ROOT, or 404, served as the sample mirror
                   serves a file (scripts/fenrow_http.py).
                   A file ROOT/PATH.status holding a number makes PATH answer
                   that status, no body; a file ROOT/PATH.fault holding one of
                   fenrow_http.py's faults serves PATH wrongly in that way.

Over HTTPS, while ROOT/.https-paths exists, only the paths it lists (one a
line) are served; the others answer 404. While ROOT/.no-tls exists, a TLS
handshake is cut off at once (HTTPS fails; plain HTTP is served as ever).
"""
import http.server
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

# The source tree stays as it is checked out: no compiled module beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from fenrow_http import CHUNK, LENGTH_FAULTS, FileAnswers, is_tls, make_certificates, tls_if_handshake  # noqa: E402


class Handler(FileAnswers, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.request_log, "a") as log:
            log.write(self.path + "\n")
            with open(self.server.scheme_log, "a") as schemes:
                schemes.write(("https " if is_tls(self.connection) else "http ") + self.path + "\n")
            self.request_number = self.server.requests_logged
            self.server.requests_logged += 1
        self.sent_status, self.sent_bytes = 0, 0
        try:
            path = self.path.split("?")[0]
            if is_tls(self.connection) and not self.server.serves_over_https(path):
                self.answer(404, b"not served over https\n")
            else:
                self.answer_path(path)
        finally:
            with self.server.log_lock, open(self.server.answer_log, "a") as log:
                log.write(f"{self.request_number} {self.path} {self.sent_status} {self.sent_bytes}\n")

    def answer_path(self, path):
        if path.startswith("/status/"):
            self.answer(int(path[len("/status/"):]), b"status body\n")
        elif path == "/nolength":
            self.send_response(200)
            self.end_headers()
            self.send_body(b"a body without a length\n")
        elif path == "/nolength-stall":
            self.send_response(200)
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
        elif path == "/reset-after-head":
            self.head(200, 1000)
            self.wfile.flush()
            time.sleep(0.3)
            # A reset, not an orderly end: closed with a zero linger time.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
        elif path == "/no-status":
            self.wfile.write(b"an answer without a status line\n")
        elif path == "/bad-status":
            self.wfile.write(b"HTTP/1.0 abc OK\r\nContent-Length: 3\r\n\r\nabc")
        elif path == "/short":
            self.head(200, 1000)
            self.send_body(b"x" * 100)
        elif path == "/empty":
            self.answer(200, b"")
        elif path == "/stall":
            self.head(200, 1000000)
            self.send_body(b"y" * 10)
            self.wfile.flush()
            time.sleep(60)
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", self.path.split("?", 1)[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/headers":
            self.answer(200, (self.requestline + "\r\n" + str(self.headers)).encode())
        elif path.startswith("/large/"):
            self.send_large(int(path[len("/large/"):]))
        elif path == "/endless":
            self.send_response(200)
            self.end_headers()
            block = b"z" * 65536
            try:
                while True:
                    self.send_body(block)
            except OSError:  # the client stopped reading
                self.close_connection = True
        else:
            self.send_file_under_root(path)

    def head(self, status, length):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def answer(self, status, body):
        self.head(status, len(body))
        self.send_body(body)

    def send_large(self, size):
        self.head(200, size)
        block = bytes(range(256)) * (CHUNK // 256)
        while size > 0:
            n = min(size, len(block))
            self.send_body(block[:n])
            size -= n

    def send_file_under_root(self, path):
        local = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        fault = read_word(local + ".fault")
        if fault in LENGTH_FAULTS:
            with open(local, "rb") as f:
                self.send_faulty(f.read(), fault)
            return
        status = read_word(local + ".status")
        if status:
            self.answer(int(status), b"")
            return
        if not local.startswith(self.server.root + os.sep) or not os.path.isfile(local):
            self.answer(404, b"not found\n")
            return
        with open(local, "rb") as f:
            self.send_file(f, fault=fault)


def read_word(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def serves_over_https(self, path):
        listed = read_word(os.path.join(self.root, ".https-paths"))
        return not os.path.exists(os.path.join(self.root, ".https-paths")) or path in listed.split()

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread: a slow handshake blocks nobody.
        try:
            first = request.recv(1, socket.MSG_PEEK)
            if first and first[0] == 0x16 and os.path.exists(os.path.join(self.root, ".no-tls")):
                return
            request = tls_if_handshake(request, self.tls)
            self.RequestHandlerClass(request, client_address, self)
        except (ssl.SSLError, OSError):
            pass


def main(argv):
    root, workdir = os.path.realpath(argv[1]), argv[2]
    expired = "--expired" in argv[3:]
    ca_cert, cert, key = make_certificates(workdir, "127.0.0.1", "IP:127.0.0.1", "Fenrow Test CA", ca_days=2,
                                           server_days=-1 if expired else 2)
    server = Server(("127.0.0.1", 0), Handler)
    server.root = root
    server.request_log = os.path.join(workdir, "requests.log")
    server.answer_log = os.path.join(workdir, "answers.log")
    server.scheme_log = os.path.join(workdir, "schemes.log")
    server.requests_logged = 0
    server.log_lock = threading.Lock()
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(cert, key)
    open(server.request_log, "w").close()
    open(server.answer_log, "w").close()
    open(server.scheme_log, "w").close()
    print(server.server_address[1], ca_cert, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv)
