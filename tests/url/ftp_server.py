"""Loopback FTP server for the URL tests (pyftpdlib).

Usage: ftp_server.py ROOT. Serves ROOT read-only on 127.0.0.1 at a free port
(passive mode on free ports too) to anonymous users and to the user "user"
with the password "password", and prints the port on the first line of
stdout. A file in a directory named "cut" is sent only in part: after half
of its bytes the server fails the transfer (reply 426).
"""
import errno
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class HalfFile:
    """A file that reads as its first half, then fails."""

    def __init__(self, path):
        self._file = open(path, "rb")
        self._left = os.path.getsize(path) // 2
        self.name = path

    def read(self, size=-1):
        if self._left <= 0:
            raise OSError(errno.EIO, "cut")
        data = self._file.read(min(size, self._left) if size >= 0 else self._left)
        self._left -= len(data)
        return data

    def seek(self, *args):
        return self._file.seek(*args)

    def close(self):
        self._file.close()

    @property
    def closed(self):
        return self._file.closed


class Filesystem(AbstractedFS):
    def open(self, filename, mode):
        if os.path.basename(os.path.dirname(filename)) == "cut":
            return HalfFile(filename)
        return super().open(filename, mode)


def main():
    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(sys.argv[1], perm="elr")
    authorizer.add_user("user", "password", sys.argv[1], perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = Filesystem
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
