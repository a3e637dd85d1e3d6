#!/usr/bin/env python3
"""A small HTTPS server for the tests, able to misbehave on request.

    https_server.py --state DIR [--root DIR] [--host 127.0.0.1] [--port 0]
                    [--name DNS-NAME ...] [--also-port N ...]

On first use it makes a test CA and a server certificate in the state
directory with the openssl command (ca.pem, and cadir/ hashed for
SSL_CERT_DIR), then listens on the loopback address and prints
"port=N" on standard output once it accepts connections. Every accepted
connection and every request is appended to DIR/requests.log as
"connect" and "GET <target>" lines. Each --also-port is one more
listening port on the same host with the same certificate.

The query of each request says how to answer (all optional):

    status=N        status code (default 200)
    file=NAME       body from NAME in the root directory, read as it is sent
    bytes=N         body of N bytes of "x", made as it is sent
    length=N|none   announced Content-Length (default: the body's length);
                    none sends no length and ends the body by closing
    location=URL    Location header (status defaults to 302)
    redirect=N      while N > 0, 302 to the same target with redirect=N-1
    stall=SECONDS   wait this long before answering at all
    trickle=SECONDS send the body one byte at a time, pausing in between
"""

import argparse
import http.server
import os
import shutil
import socketserver
import ssl
import subprocess
import threading
import time
import urllib.parse


def run_openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(state, names):
    """Test CA and a server certificate for localhost, 127.0.0.1 and names."""
    if os.path.exists(os.path.join(state, "server.pem")):
        return
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    run_openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/CN=Vexilo Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)
    run_openssl("req", "-new", *curve, "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost", cwd=state)
    alt = ["DNS:localhost", "IP:127.0.0.1"] + ["DNS:" + n for n in names]
    with open(os.path.join(state, "server.ext"), "w") as ext:
        ext.write("subjectAltName=" + ",".join(alt) + "\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    run_openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", "server.ext",
                "-out", "server.pem", cwd=state)
    # A directory in OpenSSL's hashed layout, for SSL_CERT_DIR.
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", "ca.pem"],
                            cwd=state, check=True, capture_output=True, text=True)
    cadir = os.path.join(state, "cadir")
    os.makedirs(cadir, exist_ok=True)
    shutil.copy(os.path.join(state, "ca.pem"),
                os.path.join(cadir, digest.stdout.strip() + ".0"))


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock, open(self.path, "a") as f:
            f.write(line + "\n")


PIECE = 262144


def file_pieces(body_file):
    with body_file:
        while True:
            piece = body_file.read(PIECE)
            if not piece:
                return
            yield piece


def filler_pieces(size):
    full = b"x" * PIECE
    while size > 0:
        yield full[:min(size, PIECE)]
        size -= PIECE


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.server.log.write("GET " + self.path)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)

        def arg(name, default=None):
            return query[name][0] if name in query else default

        stall = float(arg("stall", "0"))
        if stall > 0:
            time.sleep(stall)

        status = int(arg("status", "200"))
        headers = []
        redirect = int(arg("redirect", "0"))
        if redirect > 0:
            query["redirect"] = [str(redirect - 1)]
            target = urllib.parse.urlsplit(self.path)._replace(
                query=urllib.parse.urlencode(query, doseq=True))
            headers.append(("Location", urllib.parse.urlunsplit(target)))
            status = int(arg("status", "302"))
        elif arg("location") is not None:
            headers.append(("Location", arg("location")))
            status = int(arg("status", "302"))

        # Bodies go out piece by piece, so that images of hundreds of
        # megabytes never sit in the server's memory.
        size = 0
        pieces = iter(())
        if arg("file") is not None:
            name = arg("file")
            if "/" in name or name.startswith("."):
                self.send_error(400)
                return
            try:
                body_file = open(os.path.join(self.server.root, name), "rb")
            except OSError:
                self.send_error(404)
                return
            size = os.fstat(body_file.fileno()).st_size
            pieces = file_pieces(body_file)
        elif arg("bytes") is not None:
            size = int(arg("bytes"))
            pieces = filler_pieces(size)

        length = arg("length")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length != "none":
            self.send_header("Content-Length", length if length is not None else str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        trickle = float(arg("trickle", "0"))
        for piece in pieces:
            if trickle > 0:
                for i in range(len(piece)):
                    self.wfile.write(piece[i:i + 1])
                    self.wfile.flush()
                    time.sleep(trickle)
            else:
                self.wfile.write(piece)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, root, log):
        super().__init__(address, Handler)
        self.context = context
        self.root = root
        self.log = log

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so that a
        # client that never finishes it cannot hold up the others.
        self.log.write("connect")
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # Clients that hang up early (refused responses, cancelled
        # transfers) are part of the tests; nothing to report.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--root")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--also-port", type=int, action="append", default=[])
    options = parser.parse_args()

    os.makedirs(options.state, exist_ok=True)
    make_certificates(options.state, options.name)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(options.state, "server.pem"),
                            os.path.join(options.state, "server.key"))
    root = options.root or options.state
    server = Server((options.host, options.port), context, root,
                    Log(os.path.join(options.state, "requests.log")))
    for port in options.also_port:
        extra = Server((options.host, port), context, root, server.log)
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    print("port=%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
