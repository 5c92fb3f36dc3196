# Orvix Ostrel in the context menu of GNOME Files: the popup of the extension module, asked of
# ostrel-shell for every selection. Commands that do not fit the selection are shown greyed.
# Registration ("ostrel-shell register") copies this file into the user's extension folder with
# the path of the host program and the popup's name filled in.
import os
import subprocess

from gi.repository import GLib, GObject, Nautilus

HOST = os.fsdecode(@HOST@)
POPUP_LABEL = @TEXT107@.decode('utf-8')
POPUP_ICON = 'ostrel-shell-menu'


def _popup(paths):
    """The popup's commands as (verb, enabled, label); separators are left out, since the file
    manager's extension menus have none."""
    out = subprocess.run([HOST, 'popup', *paths], capture_output=True, check=True, timeout=30).stdout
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
        paths = [f.get_location().get_path() for f in files]
        if None in paths:  # not a local file (trash, network): the program cannot open it
            return []
        try:
            commands = _popup(paths)
        except (OSError, subprocess.SubprocessError, UnicodeDecodeError):
            return []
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
            child = subprocess.Popen([HOST, 'invoke', verb, *paths])
        except OSError:
            return
        self._children.add(child)
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, lambda *_: self._children.discard(child))
