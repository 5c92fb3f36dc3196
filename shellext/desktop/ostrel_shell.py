# Orvix Ostrel in the context menu of GNOME Files: the popup of the extension module, asked of
# ostrel-shell for every selection. Commands that do not fit the selection are shown greyed,
# except where only a name the program cannot be handed (not valid in the locale's character set,
# or with a line break) stands in the way: such a command is offered, and choosing it shows why
# it cannot run. Where the host cannot tell which commands fit (its module cannot be loaded),
# every command is offered, and choosing one shows why none can run. The files go to the host as
# the bytes of their names.
# Registration ("ostrel-shell register") copies this file into the user's extension folder with
# the path of the host program and the popup's name filled in.
import subprocess

from gi.repository import GLib, GObject, Nautilus

HOST = @HOST@
POPUP_LABEL = @TEXT107@.decode('utf-8')
POPUP_ICON = 'ostrel-shell-menu'
# The commands in the popup's order, for a popup the host could not give.
COMMANDS = [('sign', @TEXT108@), ('encrypt', @TEXT109@), ('signencrypt', @TEXT110@), ('verify', @TEXT111@),
            ('extract', @TEXT112@), ('decrypt', @TEXT113@), ('wipe', @TEXT117@), ('settings', @TEXT114@)]
_HEX = b'0123456789abcdefABCDEF'


def local_path(file_info):
    """The path of a file of this machine as the bytes of its name, decoded from the file's URI
    (its bytes percent-encoded), so that a name that is not valid text reaches the host whole;
    None for any other URI, and for one that could be read two ways (an escape that is not one,
    an escaped "/" or NUL, a query or a fragment)."""
    uri = file_info.get_uri()
    if not isinstance(uri, str) or not uri.startswith('file://'):
        return None
    rest = uri[len('file://'):]
    slash = rest.find('/')
    if slash < 0 or rest[:slash] not in ('', 'localhost'):
        return None
    try:
        encoded = rest[slash:].encode('ascii')
    except UnicodeEncodeError:
        return None
    path = bytearray()
    at = 0
    while at < len(encoded):
        c = encoded[at]
        if c == 0x25:  # "%"
            pair = encoded[at + 1:at + 3]
            if len(pair) != 2 or pair[0] not in _HEX or pair[1] not in _HEX:
                return None
            byte = int(pair, 16)
            if byte in (0, 0x2F):
                return None
            path.append(byte)
            at += 3
            continue
        if c <= 0x20 or c >= 0x7F or c in b'?#':
            return None
        path.append(c)
        at += 1
    return bytes(path)


def _popup(paths):
    """The popup's commands as (verb, enabled, label); separators are left out, since the file
    manager's extension menus have none."""
    out = subprocess.run([HOST, b'popup', *paths], capture_output=True, check=True, timeout=30).stdout
    items = []
    for line in out.decode('utf-8').splitlines():
        fields = line.split('\t')
        if len(fields) == 3:
            items.append((fields[0], fields[1] == 'enabled', fields[2]))
    return items


class OstrelShellMenu(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        self._children = set()

    def get_file_items(self, *args):
        # Nautilus 43 and later pass the files only; older versions pass the window first.
        files = args[-1]
        if not files or all(f.is_directory() for f in files):
            return []
        paths = [local_path(f) for f in files]
        if None in paths:  # not a local file (trash, network): the program cannot open it
            return []
        try:
            commands = _popup(paths)
        except OSError:  # no host to run the commands either
            return []
        except (subprocess.SubprocessError, UnicodeDecodeError):
            # The host ran but could not tell (its module cannot be loaded, say): choosing a
            # command lets it tell the user why.
            commands = [(verb, True, label.decode('utf-8')) for verb, label in COMMANDS]
        if not commands:
            return []
        top = Nautilus.MenuItem(name='OstrelShell::Menu', label=POPUP_LABEL, icon=POPUP_ICON)
        submenu = Nautilus.Menu()
        top.set_submenu(submenu)
        for verb, enabled, label in commands:
            item = Nautilus.MenuItem(name='OstrelShell::' + verb, label=label, sensitive=enabled)
            item.connect('activate', self._invoke, verb, paths)
            submenu.append_item(item)
        return [top]

    def _invoke(self, _item, verb, paths):
        # The host starts the program, or tells the user why it cannot; the file manager does
        # not wait for it, and the main loop collects it when it ends.
        try:
            child = subprocess.Popen([HOST, b'invoke', verb.encode('ascii'), *paths])
        except OSError:
            return
        self._children.add(child)
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, lambda *_: self._children.discard(child))
