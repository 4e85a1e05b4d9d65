#!/usr/bin/env python3
"""Runs a test program against TLS WebSocket peers served from here, for the Windows build,
whose tests cannot serve TLS themselves (there is no OpenSSL for MinGW on Debian).

    tls_peers.py PROGRAM [ARGS...]

Makes a private certificate authority with the openssl tool, serves on 127.0.0.1 one peer
per certificate, and runs PROGRAM with their ports in ZU_TLS_*_PORT and the authority in
SSL_CERT_FILE. Each peer answers the upgrade and sends one text frame, "hello over tls";
the silent one accepts TCP and never speaks. Exits with the program's status.
"""

import base64
import hashlib
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def openssl(d, *args):
    subprocess.run(["openssl", *args], cwd=d, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(d):
    """A CA; a server certificate it signed for localhost and 127.0.0.1, one it signed for
    other.example only, and one for localhost signed by a CA nobody trusts."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(os.path.join(d, "san.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    with open(os.path.join(d, "other_san.cnf"), "w") as f:
        f.write("subjectAltName=DNS:other.example\n")
    openssl(d, "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=zu-test-ca")
    openssl(d, "req", "-x509", *ec, "-keyout", "other.key", "-out", "other.pem", "-days", "2", "-subj", "/CN=other")
    openssl(d, "req", *ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost")
    sign = ["x509", "-req", "-in", "srv.csr", "-CAcreateserial", "-days", "2"]
    openssl(d, *sign, "-CA", "ca.pem", "-CAkey", "ca.key", "-extfile", "san.cnf", "-out", "srv.pem")
    openssl(d, *sign, "-CA", "other.pem", "-CAkey", "other.key", "-extfile", "san.cnf", "-out", "untrusted.pem")
    openssl(d, *sign, "-CA", "ca.pem", "-CAkey", "ca.key", "-extfile", "other_san.cnf", "-out", "wronghost.pem")


def frame(text):
    data = text.encode()
    assert len(data) < 126
    return bytes([0x81, len(data)]) + data


def talk(conn, context):
    try:
        tls = context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        conn.close()  # the client refused the certificate, as some tests want
        return
    with tls:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = tls.recv(4096)
            if not chunk:
                return
            request += chunk
        key = ""
        for line in request.decode("latin-1").split("\r\n"):
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        tls.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode() + frame("hello over tls"))
        try:
            while tls.recv(4096):
                pass
        except (ssl.SSLError, OSError):
            pass


def serve(context, silent=False):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def loop():
        while True:
            conn, _ = listener.accept()
            if silent:
                held.append(conn)  # kept open and never answered
                continue
            threading.Thread(target=talk, args=(conn, context), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: tls_peers.py PROGRAM [ARGS...]\n")
        return 2
    with tempfile.TemporaryDirectory(prefix="zu-tls-") as d:
        make_pki(d)
        env = dict(os.environ)
        for name, cert in (("GOOD", "srv.pem"), ("UNTRUSTED", "untrusted.pem"), ("WRONGHOST", "wronghost.pem")):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(d, cert), os.path.join(d, "srv.key"))
            env["ZU_TLS_%s_PORT" % name] = str(serve(context))
        env["ZU_TLS_SILENT_PORT"] = str(serve(None, silent=True))
        # The Windows program reads the authority through Wine's drive for the root folder.
        env["SSL_CERT_FILE"] = "Z:" + os.path.join(d, "ca.pem").replace("/", "\\")
        return subprocess.run(sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
