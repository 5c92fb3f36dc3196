#!/usr/bin/python3
# The GNOME Files extension that registration writes, loaded by the file manager's own Python
# loader (libnautilus-python) from the user's extension folder and asked for its menu through the
# file manager's C interface, with file objects that implement the file manager's file
# interface. No file manager runs: this process plays its part.
#
#   nautilus_binding_check.py HOST MODULE TEMPLATES
import ctypes
import os
import shlex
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
    from gi.repository import Gio, GLib, GObject, Nautilus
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
        return os.path.isdir(os.fsencode(self._file.get_path()))

    def do_get_uri_scheme(self):
        return 'file'


class UriInfo(GObject.Object, Nautilus.FileInfo):
    """A file the file manager knows by its URI alone."""

    def __init__(self, uri):
        super().__init__()
        self._uri = uri

    def do_get_uri(self):
        return self._uri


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
        # The host the extension calls is the one beside the module it was registered from: here
        # the built host behind a wrapper that keeps what a chosen command told (its box goes to
        # the error output without a display) and how it ended.
        wrapper = os.path.join(ROOT, 'mod', 'ostrel-shell')
        with open(wrapper, 'w') as f:
            f.write('#!/bin/sh\nd="$(dirname "$0")"\n'
                    'if [ "$1" = invoke ]; then %s "$@" 2> "$d/told.part"; echo "status $?" >> "$d/told.part"; '
                    'mv "$d/told.part" "$d/told"; exit 0; fi\nexec %s "$@"\n' % (shlex.quote(HOST), shlex.quote(HOST)))
        os.chmod(wrapper, 0o755)
        for name in ('DISPLAY', 'WAYLAND_DISPLAY'):
            os.environ.pop(name, None)
        # Without a display the program's windows go to the platform that draws nowhere, as the
        # tests' programs do, so that a command starts it.
        os.environ['QT_QPA_PLATFORM'] = 'offscreen'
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
        path = os.path.join(os.fsencode(FILES) if isinstance(name, bytes) else FILES, name)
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

    def greyed(self, *paths):
        """The commands greyed in the popup of the files."""
        _, items = self.popup(*paths)
        return {i.props.name.split('::')[1] for i in items if not i.props.sensitive}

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

    @staticmethod
    def wait_for(path):
        for _ in range(1200):
            if os.path.exists(path):
                return True
            time.sleep(0.05)
        return False

    def choose(self, verb, *paths):
        """What the host told after the command was chosen in the popup of the files."""
        told = os.path.join(ROOT, 'mod', 'told')
        for stale in (told, os.path.join(ROOT, 'mod', 'record')):
            if os.path.exists(stale):
                os.unlink(stale)
        _, items = self.popup(*paths)
        item = [i for i in items if i.props.name == 'OstrelShell::' + verb][0]
        self.assertTrue(item.props.sensitive, '%s greyed for %r: GNOME Files cannot say why' % (verb, paths))
        item.activate()
        self.assertTrue(self.wait_for(told), 'the host did not end')
        with open(told, 'rb') as f:
            return f.read().decode('utf-8')

    def extension(self):
        """The extension's Python module, as the file manager's loader imported it."""
        module = sys.modules.get('ostrel_shell')
        self.assertIsNotNone(module, sorted(m for m in sys.modules if 'ostrel' in m))
        return module

    def test_the_name_is_taken_whole_from_the_uri(self):
        # Every byte a name may hold, alone and in runs that are no UTF-8, and the characters
        # that URIs reserve: the path the extension hands over is the name's bytes, as GLib reads
        # the same URI (the file manager's own library, the independent reader here).
        names = [b'n' + bytes([b]) + b'.txt' for b in range(1, 256) if b != 0x2F]
        names += [b'caf\xe9.txt', b'bad\xff\xfename', b'\xc0\xaf', b'\xed\xa0\x80', b'\xef\xbf\xbd',
                  '\u043e\u0442.txt'.encode(), b'%E9.txt', b'100%', b'a?b#c d', b'back\\slash', b'two\nlines']
        local_path = self.extension().local_path
        for name in names:
            path = os.fsencode(FILES) + b'/' + name
            info = FileInfo(path)
            with self.subTest(name=name):
                self.assertEqual(local_path(info), path, 'the name was not taken whole from ' + info.get_uri())
                self.assertEqual(os.fsencode(GLib.filename_from_uri(info.get_uri())[0]), path)
        # URIs that name no file of this machine, or that readers could read two ways: no path.
        # Where the extension takes one, GLib reads the same path from it.
        uris = ['file:///a%2Fb', 'file:///a%2fb', 'file:///a%00b', 'file:///a%zz', 'file:///a%', 'file:///a%e',
                'file://server/a', 'file:///a?b', 'file:///a#b', 'file:///a b', 'file:///a\x7f', 'file:///a\u00e9',
                'https:///a', 'trash:///a', 'file:a', 'file:/a', 'file://localhost/a%E9', 'file:///a%E9%ff']
        for uri in uris:
            with self.subTest(uri=uri):
                taken = local_path(UriInfo(uri))
                if taken is not None:
                    self.assertEqual(os.fsencode(GLib.filename_from_uri(uri)[0]), taken)
                if '://server' in uri or uri.startswith(('https', 'trash')):
                    self.assertIsNone(taken)

    def test_a_name_not_valid_in_the_character_set_is_refused_with_the_reason(self):
        # GNOME Files hands over the name whole: the commands its content fits are offered, as
        # for any file, and choosing one tells why it cannot run, naming the real file.
        named = self.write(b'caf\xe9.txt', b'content')
        likeness = self.write('caf\ufffd.txt', b'a file of its own that reads like it')
        empty = self.write(b'vide\xe9.txt', b'')
        on_files = {'extract', 'decrypt'}
        for paths, greyed in [((named,), on_files), ((self.plain, named), on_files), ((likeness,), on_files),
                              ((empty,), on_files | {'sign', 'encrypt', 'signencrypt', 'verify', 'wipe'})]:
            with self.subTest(paths=paths):
                self.assertEqual(self.greyed(*paths), greyed, 'greyed commands that could only say why when chosen')
        head = 'Orvix Ostrel: Команда «Подписать» не подходит для выбранных файлов:\n'
        shown = FILES + '/caf\\xE9.txt'
        not_text = (': в имени есть знаки вне кодировки системы, такое имя нельзя передать программе без изменений. '
                    'Переименуйте файл\n')
        wrong = 'the box does not name the real file with the true reason'
        self.assertEqual(self.choose('sign', named), head + shown + not_text + 'status 1\n', wrong)
        self.assertEqual(self.choose('sign', self.plain, named),
                         head + shown + not_text + '\nНи один из выбранных файлов не обработан.\nstatus 1\n', wrong)
        self.assertEqual(self.choose('sign', likeness),
                         head + likeness + ': имя читается так же, как имя «' + shown + '» рядом с ним, недопустимое '
                         'в кодировке системы (UTF-8): какой из файлов имелся в виду, не определить. Переименуйте файл '
                         'с недопустимым именем\nstatus 1\n', wrong)
        self.assertFalse(os.path.exists(os.path.join(ROOT, 'mod', 'record')), 'the program was started')

    def test_a_name_with_a_line_break_is_refused_with_the_reason(self):
        # The program cannot be handed such a name: the commands its content fits are offered all
        # the same, since a greyed command could not say why, and choosing one says it.
        named = self.write('two\nlines.txt', b'content')
        empty = self.write('empty\nlines.txt', b'')
        on_files = {'extract', 'decrypt'}
        for paths, greyed in [((named,), on_files), ((self.plain, named), on_files),
                              ((empty,), on_files | {'sign', 'encrypt', 'signencrypt', 'verify', 'wipe'})]:
            with self.subTest(paths=paths):
                self.assertEqual(self.greyed(*paths), greyed, 'greyed commands that could only say why when chosen')
        self.assertEqual(self.choose('wipe', named),
                         'Orvix Ostrel: Команда «Надежно удалить» не подходит для выбранных файлов:\n' + FILES +
                         '/two\\u000Alines.txt: в имени есть перевод строки, такое имя нельзя передать программе. '
                         'Переименуйте файл\nstatus 1\n')
        self.assertFalse(os.path.exists(os.path.join(ROOT, 'mod', 'record')), 'the program was started')

    def test_a_module_that_cannot_be_loaded_leaves_the_commands_to_say_so(self):
        # The host cannot say which commands fit without its module: every command is offered,
        # and choosing one tells why none can run, naming the module.
        missing = os.path.join(ROOT, 'mod', 'missing.so')
        os.environ['OSTREL_SHELL_MODULE'] = missing
        try:
            _, items = self.popup(self.enc)
            self.assertEqual([(i.props.name, i.props.sensitive) for i in items],
                             [('OstrelShell::' + v, True) for v in ('sign', 'encrypt', 'signencrypt', 'verify',
                                                                    'extract', 'decrypt', 'wipe', 'settings')])
            self.assertEqual([i.props.label for i in items][-3:],
                             ['Расшифровать...', 'Надежно удалить...', 'Настройки...'])
            told = self.choose('decrypt', self.enc)
        finally:
            os.environ['OSTREL_SHELL_MODULE'] = os.path.join(ROOT, 'mod', 'libostrelshellext.so')
        self.assertTrue(told.startswith('Orvix Ostrel: Модуль расширения Orvix Ostrel не загружен, команда не '
                                        'выполнена: ' + missing + '\n\n'), told)
        self.assertTrue(told.endswith(' Установите программу заново.\nstatus 1\n'), told)
        self.assertFalse(os.path.exists(os.path.join(ROOT, 'mod', 'record')), 'the program was started')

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
