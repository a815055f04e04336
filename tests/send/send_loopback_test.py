#!/usr/bin/env python3
"""tolvane-send against a receiver on 127.0.0.1: the exact bytes it puts on
the connection, and its exit status and message when something goes wrong.

Usage: send_loopback_test.py PATH-OF-TOLVANE-SEND VERSION

The expected stream is built here with Python's own struct packing and CP949
codec, independently of the C++ code under test.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

SENDER = ""
VERSION = ""
LOOPBACK = "127.0.0.1"


def header(kind, count, index, total, block, name_bytes):
    # 32 bytes, little-endian, no padding: the two 64-bit fields at 12 and 20.
    return struct.pack("<iiiqqi", kind, count, index, total, block, name_bytes)


def memo_block(text):
    payload = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("cp949")
    size = 32 + len(payload)
    return header(1, 0, 0, size, size, 0) + payload


def file_blocks(files):
    """files: (absolute path, bare name, content) in order."""
    total = sum(32 + len(path.encode("cp949")) + len(content) for path, _, content in files)
    out = b""
    for index, (_, name, content) in enumerate(files, start=1):
        encoded = name.encode("cp949")
        out += header(2, len(files), index, total, 32 + len(encoded) + len(content), len(encoded))
        out += encoded + content
    return out


class Receiver:
    """Accepts one connection on 127.0.0.1 and keeps every byte until the
    sender closes it."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind((LOOPBACK, 0))
        self.server.listen(1)
        self.server.settimeout(60)
        self.port = self.server.getsockname()[1]
        self.data = bytearray()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.server.accept()
        with connection:
            while chunk := connection.recv(1 << 20):
                self.data += chunk

    def received(self):
        self.thread.join(60)
        self.server.close()
        return bytes(self.data)


def free_port():
    """A port nobody listens on: bound once, then released."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def run(*args, cwd=None):
    return subprocess.run([SENDER, *args], cwd=cwd, capture_output=True, timeout=60)


class SendTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tolvane-send-test-")
        # The sender makes relative paths absolute with the real working
        # folder, so the expectation uses the real path too.
        self.root = os.path.realpath(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, relative, content):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def assert_one_line_error(self, result, *parts):
        text = result.stderr.decode()
        self.assertEqual(text.count("\n"), 1, text)
        self.assertTrue(text.startswith("tolvane-send: "), text)
        for part in parts:
            self.assertIn(part, text)

    def test_memo_and_two_files_arrive_byte_for_byte(self):
        memo = "첫 줄\n둘째 줄\r\nlast"
        report = bytes(range(256)) * 1200  # 300 KiB
        data = os.urandom(3 * 1024 * 1024 + 7)  # more than one chunk
        self.write("문서/보고서.txt", report)
        data_path = self.write("other/data.bin", data)
        text_file = self.write("memo.txt", b"\xef\xbb\xbf" + memo.encode())
        expected = memo_block(memo) + file_blocks(
            [
                (os.path.join(self.root, "문서/보고서.txt"), "보고서.txt", report),
                (data_path, "data.bin", data),
            ]
        )
        # The text once from the command line, once from a UTF-8 file with a
        # byte order mark; the first file given relative to the working folder.
        for text_args in (["-m", memo], ["-f", text_file]):
            with self.subTest(text_args[0]):
                receiver = Receiver()
                result = run(*text_args, "-p", str(receiver.port), LOOPBACK,
                             "문서/보고서.txt", data_path, cwd=self.root)
                received = receiver.received()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")  # not a terminal: no progress bar
                self.assertEqual(len(received), len(expected))
                self.assertTrue(received == expected)

    def test_nothing_listening_names_the_address_and_port(self):
        port = free_port()
        result = run("-m", "hello", "-p", str(port), LOOPBACK)
        self.assertEqual(result.returncode, 1)
        self.assert_one_line_error(result, f"{LOOPBACK}:{port}", "refused")

    def test_missing_file_fails_after_the_memo(self):
        good = self.write("good.txt", b"good")
        missing = os.path.join(self.root, "missing.txt")
        receiver = Receiver()
        result = run("-m", "memo", "-p", str(receiver.port), LOOPBACK, good, missing)
        self.assertEqual(result.returncode, 1)
        self.assert_one_line_error(result, "file send failed", missing, "No such file")
        self.assertEqual(receiver.received(), memo_block("memo"))

    def test_receiver_that_goes_away_ends_the_send_with_an_error_not_a_signal(self):
        big = self.write("big.bin", os.urandom(32 * 1024 * 1024))
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind((LOOPBACK, 0))
        server.listen(1)

        def take_a_little_and_leave():
            connection, _ = server.accept()
            connection.recv(65536)
            connection.close()  # unread bytes left: the connection is reset

        thread = threading.Thread(target=take_a_little_and_leave, daemon=True)
        thread.start()
        result = run("-p", str(server.getsockname()[1]), LOOPBACK, big)
        thread.join(60)
        server.close()
        self.assertEqual(result.returncode, 1, result.stderr)  # not -SIGPIPE
        self.assert_one_line_error(result, "file send failed", big)
        self.assertRegex(result.stderr.decode(), "Broken pipe|Connection reset by peer")

    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Usage: tolvane-send", result.stdout)
        self.assertIn(b"Exit status", result.stdout)
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode(), f"tolvane-send {VERSION}\n")

    def test_wrong_command_lines_exit_2_without_connecting(self):
        text_file = self.write("t.txt", b"x")
        cases = {
            "nothing at all": [],
            "neither text nor file": [LOOPBACK],
            "empty text and no file": ["-m", "", LOOPBACK],
            "host name instead of an address": ["-m", "x", "localhost"],
            "short address": ["-m", "x", "127.1"],
            "port out of range": ["-m", "x", "-p", "70000", LOOPBACK],
            "port not a number": ["-m", "x", "-p", "8124x", LOOPBACK],
            "text twice": ["-m", "x", "-f", text_file, LOOPBACK],
            "option without its value": [LOOPBACK, "-m"],
            "unknown option": ["-x", LOOPBACK],
            "unreadable text file": ["-f", os.path.join(self.root, "none.txt"), LOOPBACK],
        }
        for title, args in cases.items():
            with self.subTest(title):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assert_one_line_error(result)


if __name__ == "__main__":
    SENDER, VERSION = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
