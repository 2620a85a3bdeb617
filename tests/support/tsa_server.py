#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamping server over HTTP for the signing tests:
each POSTed request is answered by `openssl ts -reply` with the TSA
certificate and key in DIR (tsa.crt, tsa.key), which it makes first.

  tsa_server.py DIR     prints the port it listens on (127.0.0.1), then serves
                        until it is killed; each request is counted in DIR/served
"""
import http.server
import os
import subprocess
import sys

CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {dir}/serial
signer_cert = {dir}/tsa.crt
signer_key = {dir}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def make_authority(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", os.path.join(folder, "tsa.key"), "-out", os.path.join(folder, "tsa.crt"),
                    "-subj", "/CN=Tovrin Setup test time-stamping authority", "-days", "2",
                    "-addext", "extendedKeyUsage=critical,timeStamping",
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "basicConstraints=CA:FALSE"],
                   check=True, capture_output=True)
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(folder, "ts.cnf"), "w") as f:
        f.write(CONFIG.format(dir=folder))


def main(folder):
    folder = os.path.abspath(folder)
    make_authority(folder)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "ts.cnf"),
                                    "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                                   input=query, capture_output=True)
            if reply.returncode != 0:
                self.send_error(500, reply.stderr.decode(errors="replace")[:200])
                return
            with open(os.path.join(folder, "served"), "a") as f:
                f.write("1\n")
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
