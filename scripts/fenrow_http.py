"""Serving a file as a web server serves it, for the sample mirror
(scripts/mirror) and the download tests' server
(tests/support/http_test_server.py): one port for HTTP and HTTPS with a
certificate authority of its own, a file's validators, conditional requests,
ranges, and the ways a file can be served wrongly.

A file gets a strong ETag from its time and size and a Last-Modified; a
conditional GET that meets them (If-None-Match, else If-Modified-Since) gets
304; a Range of one span gets 206 with its Content-Range, unless If-Range names
another version of the file (then the whole file, 200); a span that starts past
the end gets 416.

The faults (FileAnswers.send_file's fault, a word):
  no-validators   neither ETag nor Last-Modified; every request gets the whole file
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
import datetime
import email.utils
import os
import pathlib
import re
import socket
import ssl
import subprocess
import tempfile
import time

TLS_HANDSHAKE = 0x16
CHUNK = 1 << 20

# The faults that serve a wrong length or timing, without validators.
LENGTH_FAULTS = {"stall-head", "no-length", "long-length", "short-length", "stall-body", "trickle"}


def make_certificates(folder, host, alt_names, ca_name, ca_days, server_days):
    """Makes a certificate authority of its own (ca.key, ca.pem) and a server
    certificate for host that it signs (server.key, server.pem) in folder with
    openssl; alt_names is the certificate's subjectAltName ("IP:127.0.0.1").
    The paths of ca.pem, server.pem and server.key."""
    folder = pathlib.Path(folder)
    ca_key, ca_pem = folder / "ca.key", folder / "ca.pem"
    key, pem = folder / "server.key", folder / "server.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
            "-days", ca_days, "-subj", f"/CN={ca_name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with tempfile.TemporaryDirectory() as work:
        csr = pathlib.Path(work) / "server.csr"
        ext = pathlib.Path(work) / "server.ext"
        ext.write_text(f"subjectAltName={alt_names}\nbasicConstraints=critical,CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={host}")
        openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
                "-days", server_days, "-extfile", ext)
    return str(ca_pem), str(pem), str(key)


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def tls_if_handshake(request, context):
    """The connection, wrapped in TLS when its first byte starts a TLS
    handshake (plain HTTP never starts so); raises OSError or ssl.SSLError."""
    first = request.recv(1, socket.MSG_PEEK)
    if first and first[0] == TLS_HANDSHAKE:
        return context.wrap_socket(request, server_side=True)
    return request


def is_tls(connection):
    """Whether the connection came in over TLS (tls_if_handshake wrapped it)."""
    return isinstance(connection, ssl.SSLSocket)


def validators_of(info, fault=""):
    """What a web server says about a file's version (os.stat_result), as the
    fault wants it: {"ETag": ..., "Last-Modified": ...}."""
    etag = f'"{info.st_mtime_ns:x}-{info.st_size:x}"'
    modified = email.utils.formatdate(info.st_mtime, usegmt=True)
    return {"no-validators": {}, "weak-etag": {"ETag": "W/" + etag},
            "last-modified": {"Last-Modified": modified}}.get(fault, {"ETag": etag, "Last-Modified": modified})


def parse_date(text):
    """An HTTP date as an aware datetime (a date without a zone taken as UTC),
    or None."""
    try:
        date = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError, OverflowError):
        return None
    return date if date.tzinfo is not None else date.replace(tzinfo=datetime.timezone.utc)


def is_unchanged(headers, validators):
    """Whether a conditional GET meets the file: If-None-Match decides when
    given (weakly compared, "*" meets any), else If-Modified-Since."""
    wanted = headers.get("If-None-Match")
    if wanted is not None:
        etag = validators.get("ETag", "").removeprefix("W/")
        tags = [tag.strip().removeprefix("W/") for tag in wanted.split(",")]
        return bool(etag) and ("*" in tags or etag in tags)
    since = parse_date(headers.get("If-Modified-Since", ""))
    modified = parse_date(validators.get("Last-Modified", ""))
    return since is not None and modified is not None and modified <= since


def wanted_span(headers, validators, size):
    """(first, last) of the one span asked for, None for the whole file, or
    "unsatisfiable". Several spans, or an If-Range that names another version
    (a weak ETag never matches), get the whole file."""
    asked = headers.get("Range")
    if asked is None:
        return None
    if_range = headers.get("If-Range")
    if if_range is not None:
        if_range = if_range.strip()
        if if_range.startswith("W/") or if_range not in (validators.get("ETag"), validators.get("Last-Modified")):
            return None
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", asked)
    if not match or not (match[1] or match[2]):
        return None
    if not match[1]:  # the last N bytes
        tail = int(match[2])
        return (max(0, size - tail), size - 1) if tail > 0 and size > 0 else "unsatisfiable"
    first = int(match[1])
    if match[2] and int(match[2]) < first:
        return None
    last = min(int(match[2]), size - 1) if match[2] else size - 1
    return (first, last) if first < size else "unsatisfiable"


class FileAnswers:
    """For a BaseHTTPRequestHandler: answers with a file, counting the status
    (sent_status) and the body bytes that went out (sent_bytes). The server
    may have a rate: no body then goes faster (bytes a second)."""

    sent_status = 0
    sent_bytes = 0

    def send_response(self, code, message=None):
        self.sent_status = code
        super().send_response(code, message)

    def send_body(self, data):
        self.wfile.write(data)
        self.sent_bytes += len(data)

    def send_stream(self, body, count):
        """Sends count bytes of body (None: all there is), no faster than the
        server's rate, when it has one."""
        rate = getattr(self.server, "rate", 0)
        step = min(CHUNK, max(1024, rate // 10)) if rate else CHUNK
        start, sent = time.monotonic(), 0
        while count is None or count > 0:
            block = body.read(step if count is None else min(step, count))
            if not block:
                break
            self.send_body(block)
            sent += len(block)
            if count is not None:
                count -= len(block)
            if rate:
                time.sleep(max(0.0, sent / rate - (time.monotonic() - start)))

    def send_file(self, body, with_body=True, fault="", headers=()):
        """Answers with the open regular file body, as a web server does or
        wrongly in the way fault names; headers go into a 200's or 206's head."""
        if fault in LENGTH_FAULTS:
            self.send_faulty(body.read(), fault)
            return
        info = os.fstat(body.fileno())
        validators = validators_of(info, fault)
        if self.unchanged(validators, fault):
            self.send_response(304)
            self.send_validators(validators)
            self.end_headers()
            return
        span = self.span_to_send(validators, info.st_size, fault)
        if span == "unsatisfiable":
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{info.st_size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, count = self.send_file_head(validators, info.st_size, span, fault, headers)
        if fault == "close-mid-body":
            count //= 2
        body.seek(first)
        self.send_stream(body, count if with_body else 0)

    def send_validators(self, validators):
        for name, value in validators.items():
            self.send_header(name, value)

    def unchanged(self, validators, fault):
        if fault == "not-modified":
            return any(h in self.headers for h in ("If-None-Match", "If-Modified-Since", "Range", "If-Range"))
        return is_unchanged(self.headers, validators)

    def span_to_send(self, validators, size, fault):
        if "Range" not in self.headers or fault in ("no-validators", "range-ignored"):
            return None
        if fault == "range-416":
            return "unsatisfiable"
        return wanted_span(self.headers, validators, size)

    # The head of a 200 or a 206; what of the file follows: (first byte, count).
    def send_file_head(self, validators, size, span, fault, headers):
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
        for name, value in headers:
            self.send_header(name, value)
        self.send_validators(validators)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        return first, count

    def send_faulty(self, body, fault):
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
        self.send_response(200)
        self.send_header("Content-Length", str(declared.get(fault, len(body))))
        self.end_headers()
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
