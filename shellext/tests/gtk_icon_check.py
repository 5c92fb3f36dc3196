#!/usr/bin/python3
# The icons GTK 4 draws for our files, found by GTK's own icon lookup the way GNOME Files finds
# them: the icon GIO gives a file (by its content type) looked up in the default icon theme
# (Adwaita, with hicolor behind it). After registration our three types draw our pictures (and
# their icon list holds no generic name a theme could draw first), an
# OpenPGP signature keeps its own; after unregistration nothing draws ours. Needs a display
# (run under Xvfb).
#
#   gtk_icon_check.py HOST MODULE
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HOST, MODULE = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)
SKIP = 77

try:
    import gi
    gi.require_version('Gtk', '4.0')
except (ImportError, ValueError) as error:
    print('skipped: GTK 4 for Python is not installed:', error)
    sys.exit(SKIP)
ROOT = tempfile.mkdtemp(prefix='shellext_gtkicons_')
DATA = os.path.join(ROOT, 'data')
FILES = os.path.join(ROOT, 'files')
OURS = os.path.join(DATA, 'icons', 'hicolor', 'scalable', 'mimetypes')

# The lookup runs in a fresh process each time, so that no cache of GIO or GTK outlives a change
# of the MIME database.
LOOKUP = r'''
import sys
import gi
gi.require_version('Gtk', '4.0')
gi.require_version('Gdk', '4.0')
from gi.repository import Gdk, Gio, Gtk
Gtk.init()
theme = Gtk.IconTheme.get_for_display(Gdk.Display.get_default())
print('theme', theme.get_theme_name())
for path in sys.argv[1:]:
    if path.startswith('icon:'):  # an icon by its name, as the menus name theirs
        icon = Gio.ThemedIcon.new(path[5:])
    else:
        icon = Gio.File.new_for_path(path).query_info('standard::icon', Gio.FileQueryInfoFlags.NONE, None).get_icon()
    paintable = theme.lookup_by_gicon(icon, 16, 1, Gtk.TextDirection.NONE, 0) if path.startswith('icon:') else \
        theme.lookup_by_gicon(icon, 48, 1, Gtk.TextDirection.NONE, 0)
    found = paintable.get_file() if paintable else None
    print(path, found.get_path() if found else '-', sep='\t')
'''


def env():
    e = {k: v for k, v in os.environ.items()
         if k not in ('XDG_CURRENT_DESKTOP', 'GTK_THEME', 'XDG_DATA_DIRS')}
    e.update(XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=os.path.join(ROOT, 'config'),
             XDG_CACHE_HOME=os.path.join(ROOT, 'cache'), XDG_DATA_DIRS='/usr/local/share:/usr/share',
             OSTREL_SHELL_MODULE=MODULE, GDK_BACKEND='x11', GSETTINGS_BACKEND='memory')
    return e


def run(*args):
    return subprocess.run(args, env=env(), capture_output=True, check=True, timeout=60).stdout.decode()


def make_samples():
    os.makedirs(FILES)
    key, cert, data = (os.path.join(ROOT, n) for n in ('k.pem', 'c.pem', 'data.txt'))
    with open(data, 'w') as f:
        f.write('content\n')
    run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=gtk', '-days', '2',
        '-keyout', key, '-out', cert)
    sign = ['openssl', 'cms', '-sign', '-binary', '-outform', 'DER', '-signer', cert, '-inkey', key, '-in', data]
    run(*sign, '-nodetach', '-out', os.path.join(FILES, 'attached.sig'))
    run(*sign, '-out', os.path.join(FILES, 'detached.sig'))
    run('openssl', 'cms', '-encrypt', '-binary', '-aes256', '-outform', 'DER', '-in', data,
        '-out', os.path.join(FILES, 'file.enc'), cert)
    gnupg = os.path.join(ROOT, 'gnupg')
    os.mkdir(gnupg, 0o700)
    gpg = ['gpg', '--homedir', gnupg, '--batch', '--quiet', '--yes']
    run(*gpg, '--passphrase', '', '--quick-gen-key', 'gtk@example.org', 'ed25519', 'sign', 'never')
    run(*gpg, '--armor', '--detach-sign', '-o', os.path.join(FILES, 'openpgp.sig'), data)
    subprocess.run(['gpgconf', '--homedir', gnupg, '--kill', 'all'], capture_output=True)


def icons():
    """The icon file GTK draws for each sample, by name."""
    names = ['attached.sig', 'detached.sig', 'file.enc', 'openpgp.sig']
    out = run('/usr/bin/python3', '-c', LOOKUP, *(os.path.join(FILES, n) for n in names))
    lines = out.splitlines()
    assert lines[0] == 'theme Adwaita', lines[0]  # the default theme, with its generic icons
    return {os.path.basename(p): found for p, found in (line.split('\t') for line in lines[1:])}


NAMES = r'''
import sys
from gi.repository import Gio
for path in sys.argv[1:]:
    icon = Gio.File.new_for_path(path).query_info('standard::icon', Gio.FileQueryInfoFlags.NONE, None).get_icon()
    print(path, ' '.join(icon.get_names()), sep='\t')
'''


def icon_names():
    """The names of the icon list GIO gives each of our samples, by name."""
    names = ['attached.sig', 'detached.sig', 'file.enc']
    out = run('/usr/bin/python3', '-c', NAMES, *(os.path.join(FILES, n) for n in names))
    return {os.path.basename(p): found.split() for p, found in (line.split('\t') for line in out.splitlines())}


COMMANDS = ['sign', 'encrypt', 'signencrypt', 'verify', 'extract', 'decrypt', 'wipe', 'settings']
APPS = os.path.join(DATA, 'icons', 'hicolor', 'scalable', 'apps')


def command_icons():
    """The icon file GTK finds for each command's icon name."""
    out = run('/usr/bin/python3', '-c', LOOKUP, *('icon:ostrel-shell-' + c for c in COMMANDS))
    return {p[len('icon:ostrel-shell-'):]: found for p, found in (line.split('\t') for line in out.splitlines()[1:])}


class GtkIcons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_samples()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(ROOT, ignore_errors=True)

    def test_our_types_draw_our_icons_only_while_registered(self):
        before = icons()
        run(HOST, 'register')
        try:
            after = icons()
            listed = icon_names()
        finally:
            run(HOST, 'unregister')
        gone = icons()
        expected = {'attached.sig': 'ostrel-signature-attached.svg', 'detached.sig': 'ostrel-signature-detached.svg',
                    'file.enc': 'ostrel-encrypted.svg'}
        for name, icon in expected.items():
            # No generic name in the list that a theme could draw before ours, whatever the theme.
            self.assertIn(icon[:-len('.svg')], listed[name], name)
            self.assertEqual([n for n in listed[name] if n.endswith('-x-generic')], [], name)
            self.assertEqual(after[name], os.path.join(OURS, icon), name)
            self.assertFalse(before[name].startswith(DATA), name)
            self.assertFalse(gone[name].startswith(DATA), name)
        # OpenPGP's signature keeps the icon it had, from the system's theme.
        self.assertEqual(after['openpgp.sig'], before['openpgp.sig'])
        self.assertTrue(after['openpgp.sig'].startswith('/usr/share/icons/'), after['openpgp.sig'])

    def test_each_command_has_its_own_icon_only_while_registered(self):
        run(HOST, 'register')
        try:
            after = command_icons()
        finally:
            run(HOST, 'unregister')
        gone = command_icons()
        for command in COMMANDS:
            self.assertEqual(after[command], os.path.join(APPS, 'ostrel-shell-%s.svg' % command), command)
            self.assertFalse(gone[command].startswith(DATA), command)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
