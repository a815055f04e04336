#!/usr/bin/env python3
"""What `cmake --install` puts in place and what the Debian package carries.

Usage: check_package.py BUILD-DIR VERSION WITH-LOG [unittest arguments]

BUILD-DIR is a built tree, VERSION the project version, WITH-LOG 1 when the
tree builds tolvane-log. The install goes into a temporary DESTDIR and the
package into a temporary folder: nothing is installed on this machine.
"""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib
from configparser import ConfigParser

BUILD = ""
VERSION = ""
WITH_LOG = False

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
METAINFO = "share/metainfo/io.github.tolvane.Tolvane.metainfo.xml"
SERVICE_MENU = "share/kio/servicemenus/tolvane-sendfiles.desktop"
# Installed with the executable bit: the programs, and Dolphin's service
# menu (KDE Frameworks 5.85 and later ignore one that is not executable).
EXECUTABLES = ("bin/", SERVICE_MENU)
PROGRAMS = ("tolvane", "tolvane-send")


def programs():
    return PROGRAMS + (("tolvane-log",) if WITH_LOG else ())


def expected_files():
    """Every regular file under the prefix, relative to it."""
    files = {
        "share/applications/tolvane.desktop",
        SERVICE_MENU,
        METAINFO,
        "share/icons/hicolor/scalable/apps/tolvane.svg",
    }
    files |= {f"share/icons/hicolor/{n}x{n}/apps/tolvane.png" for n in ICON_SIZES}
    for program in programs():
        files |= {f"bin/{program}", f"share/man/man1/{program}.1"}
    return files


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def need_tool(name):
    path = shutil.which(name)
    if not path:
        raise AssertionError(f"{name} is missing: run scripts/install-deps.sh")
    return path


def read_desktop_file(path):
    parser = ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def read_png(path):
    """(width, height, bit depth, colour type, rows of RGBA bytes or None).
    The rows are decoded only for 8-bit RGBA, the one format expected."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        return width, height, depth, colour, None
    raw, stride, rows, prior = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        prior = line
    return width, height, depth, colour, rows


class InstalledFiles(unittest.TestCase):
    """A plain `cmake --install` with the prefix /usr into a DESTDIR."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.destdir = cls.scratch.name
        result = run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                     env=dict(os.environ, DESTDIR=cls.destdir))
        if result.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        cls.prefix = os.path.join(cls.destdir, "usr")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_installs_exactly_the_expected_files(self):
        self.assertEqual(files_under(self.destdir), {"usr/" + f for f in expected_files()})
        for path in expected_files():
            mode = os.stat(self.path(path)).st_mode
            self.assertEqual(bool(mode & stat.S_IXOTH), path.startswith(EXECUTABLES),
                             f"{path}: {stat.filemode(mode)}")

    def test_desktop_entry_is_valid_and_names_the_installed_program_and_icon(self):
        entry = self.path("share/applications/tolvane.desktop")
        result = run([need_tool("desktop-file-validate"), entry])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        parser = read_desktop_file(entry)
        desktop = parser["Desktop Entry"]
        program = desktop["Exec"].split()[0]
        self.assertTrue(os.access(self.path(f"bin/{program}"), os.X_OK), desktop["Exec"])
        icon = desktop["Icon"]
        self.assertTrue(os.path.exists(self.path(f"share/icons/hicolor/scalable/apps/{icon}.svg")))
        for n in ICON_SIZES:
            self.assertTrue(os.path.exists(self.path(f"share/icons/hicolor/{n}x{n}/apps/{icon}.png")))

        # "Open With" hands the selected files over, for any type of file
        # but a folder, which cannot be sent.
        self.assertEqual(desktop["Exec"], f"{program} %F")
        types = desktop["MimeType"].rstrip(";").split(";")
        self.assertIn("application/octet-stream", types)
        self.assertFalse([t for t in types if t.startswith("inode/")], types)
        actions = desktop["Actions"].rstrip(";").split(";")
        send = [parser[f"Desktop Action {a}"] for a in actions
                if parser[f"Desktop Action {a}"]["Name"] == "Send files…"]
        self.assertEqual(len(send), 1, actions)
        self.assertEqual(send[0]["Exec"], f"{program} --send %F")

    def test_service_menu_sends_the_selected_files(self):
        parser = read_desktop_file(self.path(SERVICE_MENU))
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Type"], "Service")
        self.assertEqual(entry["MimeType"].rstrip(";").split(";"), ["application/octet-stream"])
        actions = entry["Actions"].rstrip(";").split(";")
        self.assertEqual(len(actions), 1)
        action = parser[f"Desktop Action {actions[0]}"]
        self.assertEqual(action["Name"], "Send with Tolvane")
        program, *arguments = action["Exec"].split()
        self.assertTrue(os.access(self.path(f"bin/{program}"), os.X_OK), action["Exec"])
        self.assertEqual(arguments, ["--send", "%F"])
        self.assertTrue(os.path.exists(
            self.path(f"share/icons/hicolor/scalable/apps/{action['Icon']}.svg")))

    def test_metainfo_is_valid_and_matches_the_tree(self):
        metainfo = self.path(METAINFO)
        result = run([need_tool("appstreamcli"), "validate", "--no-net", metainfo])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Infos and warnings do not fail the validator; they should not be there either.
        self.assertNotRegex(result.stdout, r"(?m)^[EWI]: ")
        result = run(["appstreamcli", "validate-tree", "--no-net", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EWI]: ")

        root = ET.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id") + ".metainfo.xml", os.path.basename(METAINFO))
        launchable = root.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.exists(self.path(f"share/applications/{launchable}")))
        # The newest release comes first and has to be the version being built.
        self.assertEqual(root.find("releases/release").get("version"), VERSION)

    def test_man_pages_render_without_warnings(self):
        need_tool("groff")
        mandoc = need_tool("mandoc")
        for program in programs():
            with self.subTest(program=program):
                page = self.path(f"share/man/man1/{program}.1")
                result = run(["groff", "-man", "-Tutf8", "-ww", "-z", page],
                             env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                result = run([mandoc, "-Tlint", "-W", "all", page])
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
                # whatis and apropos read NAME through lexgrog.
                result = run([need_tool("lexgrog"), page])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f'"{program} - ', result.stdout)

    def test_man_pages_cover_every_option_of_the_programs_help(self):
        for program in programs():
            if program == "tolvane":
                continue  # the window program is never started here: it broadcasts
            with self.subTest(program=program):
                result = run([self.path(f"bin/{program}"), "--help"])
                self.assertEqual(result.returncode, 0)
                options = re.findall(r"(?m)^  (-[-a-z]*)", result.stdout)
                self.assertGreaterEqual(len(options), 3, result.stdout)
                with open(self.path(f"share/man/man1/{program}.1"), encoding="utf-8") as f:
                    page = f.read().replace("\\-", "-")
                start = page.index(".SH OPTIONS")
                section = page[start:page.index(".SH", start + 1)]
                for option in options:
                    self.assertRegex(section, rf"(?m)^\.BI? {re.escape(option)}(\s|$)", option)

    def test_png_icons_are_square_rgba_pictures_of_their_size(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                width, height, depth, colour, rows = read_png(
                    self.path(f"share/icons/hicolor/{n}x{n}/apps/tolvane.png"))
                self.assertEqual((width, height, depth, colour), (n, n, 8, 6))
                # A picture on a transparent ground: neither empty nor a filled square.
                alphas = [row[i] for row in rows for i in range(3, len(row), 4)]
                opaque = sum(a > 200 for a in alphas) / len(alphas)
                clear = sum(a == 0 for a in alphas) / len(alphas)
                self.assertGreater(opaque, 0.2)
                self.assertGreater(clear, 0.1)

    def test_svg_icon_is_square(self):
        root = ET.parse(self.path("share/icons/hicolor/scalable/apps/tolvane.svg")).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        _, _, width, height = (float(v) for v in root.get("viewBox").split())
        self.assertEqual(width, height)


class DebianPackage(unittest.TestCase):
    """`cpack -G DEB` of the build tree into a temporary folder."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        result = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB",
                      "-B", cls.scratch.name])
        if result.returncode != 0:
            raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
        cls.debs = [f for f in os.listdir(cls.scratch.name) if f.endswith(".deb")]
        cls.deb = os.path.join(cls.scratch.name, cls.debs[0]) if cls.debs else None

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        result = run(["dpkg-deb", "--field", self.deb, name])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def test_file_name_carries_version_and_architecture(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(self.debs, [f"tolvane_{VERSION}_{arch}.deb"])

    def test_contains_exactly_the_installed_files_under_usr(self):
        listing = run(["dpkg-deb", "--contents", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        files = {}
        for line in listing.stdout.splitlines():
            mode, _, _, _, _, path = line.split(None, 5)
            if mode.startswith("-"):
                files[path.removeprefix("./")] = mode
            else:
                self.assertTrue(mode.startswith("d"), line)  # no links, no devices
        self.assertEqual(set(files), {"usr/" + f for f in expected_files()})
        for path, mode in files.items():
            with self.subTest(path=path):
                executable = path.removeprefix("usr/").startswith(EXECUTABLES)
                self.assertEqual(mode, "-rwxr-xr-x" if executable else "-rw-r--r--")

    def test_programs_are_stripped(self):
        extracted = os.path.join(self.scratch.name, "root")
        self.assertEqual(run(["dpkg-deb", "--extract", self.deb, extracted]).returncode, 0)
        for program in programs():
            with self.subTest(program=program):
                sections = run(["readelf", "--section-headers", "--wide",
                                os.path.join(extracted, "usr/bin", program)])
                self.assertEqual(sections.returncode, 0, sections.stderr)
                self.assertIn(".text", sections.stdout)
                self.assertNotIn(".debug_info", sections.stdout)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tolvane")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "net")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertRegex(self.field("Description"), r"^\S.*\n .+")  # a summary and a body
        self.assertEqual(self.field("Recommends"), "fonts-nanum, qt6-wayland")

    def test_depends_names_the_shared_libraries_the_programs_use(self):
        depends = {re.split(r"[\s(]", alternative.strip())[0]
                   for entry in self.field("Depends").split(",")
                   for alternative in entry.split("|")}
        for library in ("libqt6widgets6", "libqt6network6", "libqt6gui6", "libqt6core6", "libc6",
                        "libstdc++6"):
            self.assertIn(library, depends)


if __name__ == "__main__":
    BUILD, VERSION, WITH_LOG = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
