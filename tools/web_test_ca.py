#!/usr/bin/env python3
"""Makes a throw-away certificate authority and a server certificate signed by it, with openssl,
for the HTTPS tests of the web-service stand-in.

Usage: web_test_ca.py OUTPUT_DIR

Writes into OUTPUT_DIR:
  ca.pem          the authority's certificate (what the client is told to trust)
  server.pem      the server certificate, for localhost, account.localhost and 127.0.0.1
  server.key      its private key (unencrypted)
  other-ca.pem    a second, unrelated authority, which must not be accepted for server.pem
Nothing here is secret: the keys live only in the build tree and sign only the stand-in.
"""
import os
import subprocess
import sys
import tempfile


def run(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(out_dir, name):
    key = os.path.join(out_dir, name + ".key")
    cert = os.path.join(out_dir, name + ".pem")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "3650",
        "-subj", "/CN=Kiln test authority " + name, "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    ca_key, ca_cert = make_ca(out_dir, "ca")
    make_ca(out_dir, "other-ca")
    server_key = os.path.join(out_dir, "server.key")
    server_csr = os.path.join(out_dir, "server.csr")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", server_key, "-out", server_csr, "-subj", "/CN=localhost")
    with tempfile.NamedTemporaryFile("w", suffix=".ext", delete=False) as ext:
        ext.write("subjectAltName=DNS:localhost,DNS:account.localhost,IP:127.0.0.1\n"
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        ext_path = ext.name
    try:
        run("x509", "-req", "-in", server_csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
            "-out", os.path.join(out_dir, "server.pem"), "-days", "3650", "-extfile", ext_path)
    finally:
        os.unlink(ext_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
