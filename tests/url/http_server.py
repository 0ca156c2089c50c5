"""Loopback HTTP server for the URL tests.

Usage: http_server.py ROOT LOG [CERT KEY]. Serves the files under ROOT on 127.0.0.1 at
a free port, prints the port on the first line of stdout, and appends the
path of every request to LOG (one line each, flushed) so that tests can
count requests; with CERT and KEY (PEM files) it speaks https. Special
paths:
  /truncate/NAME  sends NAME's headers with its full Content-Length, then
                  half of its bytes, then closes the connection.
  /redirect?to=U  answers 302 with Location U.
Everything else is a plain file (404 when missing).
"""
import http.server
import os
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.log, "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        truncate = url.path.startswith("/truncate/")
        rel = url.path[len("/truncate/"):] if truncate else url.path.lstrip("/")
        path = os.path.join(self.server.root, urllib.parse.unquote(rel))
        if not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if truncate:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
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
