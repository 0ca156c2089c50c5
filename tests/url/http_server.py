"""Loopback HTTP server for the URL tests, with misbehaving modes.

Usage: http_server.py ROOT LOG [CERT KEY]. Serves the files under ROOT on
127.0.0.1 at a free port, prints the port on the first line of stdout, and
appends the path of every request to LOG (one line each, flushed) so that
tests can count requests; with CERT and KEY (PEM files) it speaks https.

Paths of the form /MODE/NAME serve the file NAME in a way of their own:
  /truncate/NAME    its full Content-Length, then half of its bytes, then a
                    close.
  /cutheaders/NAME  a status line and half a header line, then a close.
  /cutchunked/NAME  chunked: half of its bytes, then a close without the
                    last chunk.
  /cutreset/NAME    no length (close-delimited): half of its bytes, then a
                    reset connection instead of an orderly close.
  /chunked/NAME     chunked, whole.
  /closed/NAME      no length, whole, ended by an orderly close.
  /status/CODE/NAME status CODE with its bytes (none for 204 and 304), no
                    Location; a 206 carries a Content-Range.
  /nostore/NAME     200 with "Cache-Control: no-store".
  /private/NAME     401 unless the request carries Basic user:password.
  /etag/NAME        200 with ETag "v1"; 304 to If-None-Match "v1", logged
                    as a line "304 /etag/NAME".
  /redirect?to=U    302 with Location U.
Generated bodies, none from a file, each ended by the client's hang-up:
  /trickle          200, Content-Length 100000, one byte every 0.2 s.
  /huge             200, Content-Length 10737418240, zeros; the server gives
                    up after 64 MiB.
  /endless          200, no length, zeros; the server closes after 64 MiB.
Everything else is a plain file (404 when missing).
"""
import base64
import http.server
import os
import socket
import struct
import sys
import time
import urllib.parse

GENERATED_LIMIT = 64 << 20  # bytes of zeros a generated body sends at most
PIECE = 64 << 10
MODES = {"truncate", "cutheaders", "cutchunked", "cutreset", "chunked", "closed", "status",
         "nostore", "private", "etag"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_line(self, line):
        with open(self.server.log, "a") as log:
            log.write(line + "\n")

    def send_plain(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if body is not None:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def file_bytes(self, rel):
        path = os.path.join(self.server.root, urllib.parse.unquote(rel))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def zeros(self, limit):
        sent = 0
        piece = bytes(PIECE)
        while sent < limit:
            self.wfile.write(piece)
            sent += len(piece)

    def do_GET(self):
        self.log_line(self.path)
        url = urllib.parse.urlsplit(self.path)
        try:
            self.route(url)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def route(self, url):
        parts = url.path.lstrip("/").split("/", 1)
        mode, rest = (parts[0], parts[1]) if len(parts) == 2 and parts[0] in MODES else ("", "")

        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_plain(302, b"", [("Location", target)])
            return
        if url.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            for _ in range(100000):
                self.wfile.write(b"\0")
                self.wfile.flush()
                time.sleep(0.2)
            return
        if url.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10 << 30))
            self.end_headers()
            self.zeros(GENERATED_LIMIT)
            self.close_connection = True
            return
        if url.path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.zeros(GENERATED_LIMIT)
            self.close_connection = True
            return

        if mode == "status":
            code_text, _, rest = rest.partition("/")
            code = int(code_text)
        data = self.file_bytes(rest if mode else url.path.lstrip("/"))
        if data is None:
            self.send_plain(404, b"not found")
            return
        half = data[: len(data) // 2]

        if mode == "truncate":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(half)
            self.wfile.flush()
            self.close_connection = True
        elif mode == "cutheaders":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: applic")
            self.wfile.flush()
            self.close_connection = True
        elif mode in ("cutchunked", "chunked"):
            body = half if mode == "cutchunked" else data
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            self.close_connection = mode == "cutchunked"
        elif mode in ("cutreset", "closed"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(half if mode == "cutreset" else data)
            self.wfile.flush()
            if mode == "cutreset":
                # Linger 0: close() sends a reset, not an orderly end.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()
            self.close_connection = True
        elif mode == "status":
            headers = []
            if code == 206:
                headers.append(("Content-Range", "bytes 0-%d/%d" % (len(data) - 1, len(data))))
            self.send_plain(code, None if code in (204, 304) else data, headers)
        elif mode == "nostore":
            self.send_plain(200, data, [("Cache-Control", "no-store")])
        elif mode == "private":
            expected = "Basic " + base64.b64encode(b"user:password").decode()
            if self.headers.get("Authorization") != expected:
                self.send_plain(401, b"who are you", [("WWW-Authenticate", 'Basic realm="x"')])
            else:
                self.send_plain(200, data)
        elif mode == "etag":
            if self.headers.get("If-None-Match") == '"v1"':
                self.log_line("304 " + self.path)
                self.send_plain(304, None, [("ETag", '"v1"')])
            else:
                self.send_plain(200, data, [("ETag", '"v1"')])
        else:
            self.send_plain(200, data, [("Content-Type", "application/octet-stream")])


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = sys.argv[1]
    server.log = sys.argv[2]
    if len(sys.argv) == 5:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
