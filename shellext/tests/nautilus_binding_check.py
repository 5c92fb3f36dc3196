#!/usr/bin/python3
# The GNOME Files extension that registration writes, loaded by the file manager's own Python
# loader (libnautilus-python) from the user's extension folder and asked for its menu through the
# file manager's C interface, with file objects that implement the file manager's file
# interface. No file manager runs: this process plays its part.
#
#   nautilus_binding_check.py HOST MODULE TEMPLATES
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LOADER = '/usr/lib/x86_64-linux-gnu/nautilus/extensions-4/libnautilus-python.so'
HOST, MODULE, TEMPLATES = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
SKIP = 77

try:
    import gi
    gi.require_version('Nautilus', '4.0')
    from gi.repository import Gio, GObject, Nautilus
    import gi._gobject
except (ImportError, ValueError) as error:
    print('skipped: the GNOME Files binding is not installed:', error)
    sys.exit(SKIP)
if not os.path.exists(LOADER):
    print('skipped: no', LOADER)
    sys.exit(SKIP)

ROOT = tempfile.mkdtemp(prefix='shellext_nautilus_')
DATA = os.path.join(ROOT, 'data')
FILES = os.path.join(ROOT, 'files')


class FileInfo(GObject.Object, Nautilus.FileInfo):
    """A file as the file manager hands it to extensions."""

    def __init__(self, path):
        super().__init__()
        self._file = Gio.File.new_for_path(path)

    def do_get_location(self):
        return self._file

    def do_get_uri(self):
        return self._file.get_uri()

    def do_get_name(self):
        return self._file.get_basename()

    def do_is_directory(self):
        return os.path.isdir(self._file.get_path())

    def do_get_uri_scheme(self):
        return 'file'


class TypeModule(GObject.TypeModule):
    def do_load(self):
        return True

    def do_unload(self):
        pass


def pointer(capsule, name=None):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(capsule, name)


def load_extensions():
    """The menu providers that the file manager's Python loader finds for this user."""
    loader = ctypes.PyDLL(LOADER, mode=ctypes.RTLD_GLOBAL)
    # The loader starts its own interpreter when the file manager loads it; in this process one
    # runs already, so it is handed the binding's objects that its start-up would look up.
    ctypes.c_void_p.in_dll(loader, '_PyGObject_API').value = pointer(gi._gobject._PyGObject_API,
                                                                     b'gobject._PyGObject_API')
    for name in ('ColumnProvider', 'Column', 'InfoProvider', 'MenuItem', 'MenuProvider', 'Menu',
                 'OperationHandle', 'PropertiesItem', 'PropertiesModelProvider', 'PropertiesModel'):
        ctypes.c_void_p.in_dll(loader, '_PyNautilus%s_Type' % name).value = id(getattr(Nautilus, name))
    module = TypeModule()
    module.use()
    loader.nautilus_module_initialize(ctypes.c_void_p(pointer(module.__gpointer__)))
    types = ctypes.POINTER(ctypes.c_size_t)()
    count = ctypes.c_int()
    loader.nautilus_module_list_types(ctypes.byref(types), ctypes.byref(count))
    gobject = ctypes.CDLL('libgobject-2.0.so.0')
    gobject.g_type_name.restype = ctypes.c_char_p
    gobject.g_type_name.argtypes = [ctypes.c_size_t]
    providers = []
    for i in range(count.value):
        gtype = GObject.type_from_name(gobject.g_type_name(types[i]).decode())
        if gtype.is_a(Nautilus.MenuProvider):
            providers.append(GObject.new(gtype))
    return module, providers


def menu(provider, *paths):
    """The items of the provider for the files, through the file manager's C interface."""
    return Nautilus.MenuProvider.get_file_items(provider, [FileInfo(p) for p in paths])


class GnomeFilesMenu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The extension as registration writes it, from a copy of the module.
        os.makedirs(os.path.join(ROOT, 'mod'))
        os.makedirs(os.path.join(ROOT, 'share', 'ostrel'))
        os.makedirs(os.path.join(ROOT, 'config'))
        os.makedirs(FILES)
        shutil.copy(MODULE, os.path.join(ROOT, 'mod', 'libostrelshellext.so'))
        shutil.copytree(TEMPLATES, os.path.join(ROOT, 'share', 'ostrel', 'shell'))
        os.environ.update(XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=os.path.join(ROOT, 'config'),
                          OSTREL_SHELL_MODULE=os.path.join(ROOT, 'mod', 'libostrelshellext.so'))
        subprocess.run([HOST, 'register'], check=True)
        # The host the extension calls is the one beside the module it was registered from.
        shutil.copy(HOST, os.path.join(ROOT, 'mod', 'ostrel-shell'))
        # The stand-in for the program records how it was started.
        recorder = os.path.join(ROOT, 'mod', 'ostrel')
        with open(recorder, 'w') as f:
            f.write('#!/bin/sh\nd="$(dirname "$0")"\nprintf "%s\\n" "$@" > "$d/args"\n'
                    'cp "$2" "$d/list"\nmv "$d/args" "$d/record"\n')
        os.chmod(recorder, 0o755)

        key, cert = os.path.join(ROOT, 'k.pem'), os.path.join(ROOT, 'c.pem')
        cls.plain = cls.write('plain.txt', b'text')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=n',
                        '-days', '2', '-keyout', key, '-out', cert], check=True, capture_output=True)
        cls.enc = os.path.join(FILES, 'a.enc')
        subprocess.run(['openssl', 'cms', '-encrypt', '-binary', '-aes256', '-outform', 'DER', '-in', cls.plain,
                        '-out', cls.enc, cert], check=True)
        cls.empty = cls.write('empty.txt', b'')
        cls.named_enc = cls.write('notes.enc', b'text that is not encrypted')
        cls.unnamed_zip = cls.write('archive', b'PK\x03\x04entries of an archive')
        cls.folder = os.path.join(FILES, 'folder')
        os.mkdir(cls.folder)
        cls.module, cls.providers = load_extensions()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(ROOT, ignore_errors=True)

    @staticmethod
    def write(name, content):
        path = os.path.join(FILES, name)
        with open(path, 'wb') as f:
            f.write(content)
        return path

    def provider(self):
        ours = [p for p in self.providers if type(p).__gtype__.name.startswith('OstrelShellMenu')]
        self.assertEqual(len(ours), 1, [type(p).__gtype__.name for p in self.providers])
        return ours[0]

    def popup(self, *paths):
        items = menu(self.provider(), *paths)
        self.assertEqual(len(items), 1)
        top = items[0]
        self.assertIsInstance(top, Nautilus.MenuItem)
        self.assertEqual(top.props.label, 'Orvix Ostrel')
        self.assertEqual(top.props.icon, 'ostrel-shell-menu')
        return top, top.props.menu.get_items()

    def test_unusable_commands_are_greyed_not_hidden(self):
        cases = [
            ((self.plain,), {'extract', 'decrypt'}),
            ((self.enc,), set()),
            ((self.plain, self.enc), {'extract', 'decrypt'}),
            ((self.empty,), {'sign', 'encrypt', 'signencrypt', 'verify', 'extract', 'decrypt', 'wipe'}),
            # What the desktop's type cannot tell, the popup can: the same rule decides.
            ((self.named_enc,), {'extract', 'decrypt'}),
            ((self.unnamed_zip,), {'extract', 'decrypt'}),
            ((self.plain, self.folder), {'sign', 'encrypt', 'signencrypt', 'verify', 'extract', 'decrypt', 'wipe'}),
        ]
        order = ['sign', 'encrypt', 'signencrypt', 'verify', 'extract', 'decrypt', 'wipe', 'settings']
        for paths, greyed in cases:
            with self.subTest(paths=paths):
                _, items = self.popup(*paths)
                self.assertEqual([i.props.name for i in items], ['OstrelShell::' + v for v in order])
                self.assertEqual({i.props.name.split('::')[1] for i in items if not i.props.sensitive}, greyed)
        _, items = self.popup(self.plain)
        self.assertEqual([i.props.label for i in items],
                         ['Подписать...', 'Зашифровать...', 'Подписать и зашифровать...', 'Проверить подпись...',
                          'Извлечь и проверить подпись...', 'Расшифровать...', 'Надежно удалить...', 'Настройки...'])

    def test_no_menu_for_folders(self):
        self.assertEqual(menu(self.provider(), self.folder), [])
        self.assertEqual(menu(self.provider(), self.folder, FILES), [])

    def test_choosing_a_command_starts_the_program_with_a_list_file(self):
        _, items = self.popup(self.plain, self.enc)
        encrypt = [i for i in items if i.props.name == 'OstrelShell::encrypt'][0]
        encrypt.activate()
        record = os.path.join(ROOT, 'mod', 'record')
        for _ in range(1200):
            if os.path.exists(record):
                break
            time.sleep(0.05)
        with open(record) as f:
            args = f.read().splitlines()
        self.assertEqual(args[0], '-enc')
        self.assertRegex(args[1], r'/fileslist_\{[0-9A-F-]{36}\}\.txt$')
        with open(os.path.join(ROOT, 'mod', 'list'), 'rb') as f:
            self.assertEqual(f.read(), (self.plain + '\r\n' + self.enc + '\r\n').encode())


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
