#!/usr/bin/python3
"""Loopback FTP server for the download tests (pyftpdlib).

Serves --root to one user. Prints "PORT <n>" on stdout once it listens on 127.0.0.1 (a free port).
Files misbehave by name:
  *cut*          the data connection ends after half the file
  *stall-data*   sends the first 4 KiB, then nothing
  *stall-reply*  never answers RETR
  *huge-size*    SIZE claims 4 GiB
  *size-long*    SIZE claims 1000 bytes more than the file has
  *size-short*   SIZE claims half the file
  *no-size*      SIZE is refused
With --tls DIR (needs python3-openssl) a self-signed certificate for 127.0.0.1 is written to DIR/cert.pem
and TLS is required on the control and the data connection.
"""
import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


class CutProducer:
    def __init__(self, file, limit):
        self.file = file
        self.left = limit

    def more(self):
        if self.left <= 0:
            return b""
        data = self.file.read(min(self.left, 8192))
        self.left -= len(data)
        return data


class StallProducer:
    def __init__(self, file):
        self.file = file
        self.sent = False

    def more(self):
        if not self.sent:
            self.sent = True
            return self.file.read(4096)
        time.sleep(3600)  # this session's thread only
        return b""


class Misbehaviour:
    def ftp_SIZE(self, path):
        name = os.path.basename(path)
        if "no-size" in name:
            self.respond("550 SIZE not allowed.")
            return
        try:
            size = os.path.getsize(path)
        except OSError:
            return super().ftp_SIZE(path)
        if "huge-size" in name:
            self.respond("213 4294967296")
        elif "size-long" in name:
            self.respond("213 %d" % (size + 1000))
        elif "size-short" in name:
            self.respond("213 %d" % (size // 2))
        else:
            super().ftp_SIZE(path)

    def ftp_RETR(self, file):
        name = os.path.basename(file)
        if "stall-reply" in name:
            time.sleep(3600)
            return
        if "cut" in name or "stall-data" in name:
            try:
                fd = self.run_as_current_user(self.fs.open, file, "rb")
            except OSError:
                self.respond("550 No such file.")
                return
            if "cut" in name:
                producer = CutProducer(fd, os.path.getsize(file) // 2)
            else:
                producer = StallProducer(fd)
            self.use_sendfile = False  # sendfile() would send the whole file past the producer
            self.push_dtp_data(producer, isproducer=True, file=fd, cmd="RETR")
            return file
        return super().ftp_RETR(file)


class PlainHandler(Misbehaviour, FTPHandler):
    pass


def write_certificate(folder):
    from OpenSSL import crypto
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.set_version(2)
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(int(time.time()))
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.add_extensions([
        crypto.X509Extension(b"subjectAltName", False, b"IP:127.0.0.1"),
        crypto.X509Extension(b"basicConstraints", True, b"CA:TRUE"),
    ])
    cert.sign(key, "sha256")
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
    with open(key_path, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
    return cert_path, key_path


def exit_with_parent():
    # The test that started this server may die without stopping it: then leave as well.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--tls")
    args = parser.parse_args()
    threading.Thread(target=exit_with_parent, daemon=True).start()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    handler = PlainHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_FTPHandler  # needs python3-openssl

        class TlsHandler(Misbehaviour, TLS_FTPHandler):
            pass

        handler = TlsHandler
        handler.certfile, handler.keyfile = write_certificate(args.tls)
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.1
    handler.passive_ports = None
    handler.banner = "test server ready"
    logging.basicConfig(level=logging.WARNING)
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    sys.stdout.write("PORT %d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
