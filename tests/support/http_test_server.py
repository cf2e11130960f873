#!/usr/bin/env python3
"""HTTP and HTTPS on one port of 127.0.0.1, for the download tests.

    http_test_server.py ROOT WORKDIR [--expired]

Makes a test CA and a server certificate (for IP 127.0.0.1 only; with
--expired one whose validity ended yesterday) in WORKDIR
with openssl, prints "PORT CA_FILE" on one line and serves until killed. A
connection whose first byte is a TLS handshake record is served over TLS.
Every request path is appended to WORKDIR/requests.log, and every answer,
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
  anything else    the file under ROOT, or 404, as a web server serves a file:
                   with an ETag (strong) and a Last-Modified, a 304 to a
                   conditional request it meets (If-None-Match, else
                   If-Modified-Since), a 206 with Content-Range to a Range of
                   one span (unless If-Range names another version: then
                   200), a 416 to a span past the end.
                   A file ROOT/PATH.status holding a number makes PATH answer
                   that status, no body;
                   a file ROOT/PATH.fault names how PATH is served wrongly:
                     no-validators   neither ETag nor Last-Modified; every
                                     request gets the whole file
                     weak-etag       a weak ETag and no Last-Modified
                     last-modified   a Last-Modified and no ETag
                     not-modified    304 to any conditional or range request
                     range-ignored   200 with the whole file to a range request
                     range-wrong-start  206 starting a byte after the asked start
                     range-wrong-total  206 claiming a total a byte longer
                     range-416       416 to any range request
                     close-mid-body  the right length, half the body, close
                     long-length     a length 1000 above the body's
                     short-length    a length 1000 below the body's
                     stall-head      read the request, never answer
                     stall-body      the head and 10 bytes, then nothing
                     trickle         the head, then one byte every half second
                     no-length       the body without a Content-Length, then close
"""
import email.utils
import http.server
import os
import re
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time

TLS_HANDSHAKE = 0x16
CHUNK = 1 << 20


def make_certificates(workdir, expired=False):
    ca_key, ca_cert = os.path.join(workdir, "ca.key"), os.path.join(workdir, "ca.pem")
    key, csr, cert = (os.path.join(workdir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(workdir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Fenrow Test CA", "-keyout", ca_key, "-out", ca_cert,
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "-1" if expired else "2", "-extfile", ext, "-out", cert], **quiet)
    return ca_cert, cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.request_log, "a") as log:
            log.write(self.path + "\n")
            self.request_number = self.server.requests_logged
            self.server.requests_logged += 1
        self.status, self.body_sent = 0, 0
        try:
            self.answer_path(self.path.split("?")[0])
        finally:
            with self.server.log_lock, open(self.server.answer_log, "a") as log:
                log.write(f"{self.request_number} {self.path} {self.status} {self.body_sent}\n")

    def send_response(self, code, message=None):
        self.status = code
        super().send_response(code, message)

    def send_body(self, data):
        self.wfile.write(data)
        self.body_sent += len(data)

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
            self.send_file(path)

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

    def send_file(self, path):
        local = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        fault = read_word(local + ".fault")
        if fault in LENGTH_FAULTS:
            self.send_faulty(local, fault)
            return
        status = read_word(local + ".status")
        if status:
            self.answer(int(status), b"")
            return
        if not local.startswith(self.server.root + os.sep) or not os.path.isfile(local):
            self.answer(404, b"not found\n")
            return
        with open(local, "rb") as f:
            info = os.fstat(f.fileno())
            validators = validators_of(info, fault)
            if self.unchanged(validators, fault):
                self.send_response(304)
                self.send_validators(validators)
                self.end_headers()
                return
            span = self.wanted_span(validators, info.st_size, fault)
            if span == "unsatisfiable":
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{info.st_size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            first, count = self.send_file_head(validators, info.st_size, span, fault)
            if fault == "close-mid-body":
                count //= 2
            f.seek(first)
            while count > 0:
                block = f.read(min(CHUNK, count))
                if not block:
                    break
                self.send_body(block)
                count -= len(block)

    def send_validators(self, validators):
        for name, value in validators.items():
            self.send_header(name, value)

    # The head of a 200 or a 206; what of the file follows: (first byte, count).
    def send_file_head(self, validators, size, span, fault):
        if span is None:
            self.send_response(200)
            first, count = 0, size
        else:
            first, last = span
            first += 1 if fault == "range-wrong-start" else 0
            total = size + (1 if fault == "range-wrong-total" else 0)
            count = last - first + 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{total}")
        self.send_validators(validators)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        return first, count

    def unchanged(self, validators, fault):
        if fault == "not-modified":
            return any(h in self.headers for h in ("If-None-Match", "If-Modified-Since", "Range", "If-Range"))
        asked = self.headers.get("If-None-Match")
        if asked is not None:
            etag = validators.get("ETag", "").removeprefix("W/")
            return bool(etag) and any(t.strip().removeprefix("W/") == etag for t in asked.split(","))
        since, modified = self.headers.get("If-Modified-Since"), validators.get("Last-Modified")
        if not since or not modified:
            return False
        try:
            return email.utils.parsedate_to_datetime(modified) <= email.utils.parsedate_to_datetime(since)
        except (TypeError, ValueError):
            return False

    # The one span of a Range to serve as (first, last), None for the whole
    # file, or "unsatisfiable".
    def wanted_span(self, validators, size, fault):
        asked = self.headers.get("Range")
        if asked is None or fault in ("no-validators", "range-ignored"):
            return None
        if fault == "range-416":
            return "unsatisfiable"
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in (validators.get("ETag"), validators.get("Last-Modified")):
            return None
        if if_range is not None and if_range.startswith("W/"):
            return None
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", asked.strip())
        if not match or (match[2] and int(match[2]) < int(match[1])):
            return None
        first = int(match[1])
        if first >= size:
            return "unsatisfiable"
        return first, min(int(match[2]), size - 1) if match[2] else size - 1

    def send_faulty(self, local, fault):
        with open(local, "rb") as f:
            body = f.read()
        if fault == "stall-head":
            time.sleep(600)
            return
        if fault == "no-length":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_body(body)
            self.close_connection = True
            return
        declared = {"long-length": len(body) + 1000, "short-length": max(0, len(body) - 1000)}
        self.head(200, declared.get(fault, len(body)))
        if fault == "stall-body":
            self.send_body(body[:10])
            self.wfile.flush()
            time.sleep(600)
        elif fault == "trickle":
            for byte in body:
                self.send_body(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.5)
        else:
            self.send_body(body)


# The faults that serve a wrong length or timing, without validators.
LENGTH_FAULTS = {"stall-head", "no-length", "long-length", "short-length", "stall-body", "trickle"}


def read_word(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


# What a web server says about a file's version, as the fault wants it.
def validators_of(info, fault):
    etag = f'"{info.st_mtime_ns:x}-{info.st_size:x}"'
    modified = email.utils.formatdate(info.st_mtime, usegmt=True)
    return {"no-validators": {}, "weak-etag": {"ETag": "W/" + etag},
            "last-modified": {"Last-Modified": modified}}.get(fault, {"ETag": etag, "Last-Modified": modified})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        # Runs on the connection's own thread: a slow handshake blocks nobody.
        try:
            first = request.recv(1, socket.MSG_PEEK)
            if first and first[0] == TLS_HANDSHAKE:
                request = self.tls.wrap_socket(request, server_side=True)
            self.RequestHandlerClass(request, client_address, self)
        except (ssl.SSLError, OSError):
            pass


def main(argv):
    root, workdir = os.path.realpath(argv[1]), argv[2]
    ca_cert, cert, key = make_certificates(workdir, expired="--expired" in argv[3:])
    server = Server(("127.0.0.1", 0), Handler)
    server.root = root
    server.request_log = os.path.join(workdir, "requests.log")
    server.answer_log = os.path.join(workdir, "answers.log")
    server.requests_logged = 0
    server.log_lock = threading.Lock()
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(cert, key)
    open(server.request_log, "w").close()
    open(server.answer_log, "w").close()
    print(server.server_address[1], ca_cert, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv)
