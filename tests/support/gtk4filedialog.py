#!/usr/bin/python3
# A small GTK 4 program for the desktop tests: another application whose file dialog the tests
# read through the accessibility bus.
#
#   gtk4filedialog.py open|save|folder <folder> <title> [--native]
#
# open and save show a GtkFileChooserDialog in <folder> (save with the name "out.txt"); folder
# shows one that chooses a folder. With --native the dialog is a GtkFileChooserNative, which the
# desktop portal shows in its own process when GDK_DEBUG=portals is set. Prints the chosen path
# and exits when the dialog closes.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402


def main():
    args = [a for a in sys.argv[1:] if a != "--native"]
    native = "--native" in sys.argv
    if len(args) < 3 or args[0] not in ("open", "save", "folder"):
        print("usage: gtk4filedialog.py open|save|folder <folder> <title> [--native]", file=sys.stderr)
        return 2
    mode, folder, title = args[0], args[1], args[2]
    action = {
        "open": Gtk.FileChooserAction.OPEN,
        "save": Gtk.FileChooserAction.SAVE,
        "folder": Gtk.FileChooserAction.SELECT_FOLDER,
    }[mode]
    loop = GLib.MainLoop()
    result = {"path": None}

    def done(dialog, response):
        if response == Gtk.ResponseType.ACCEPT:
            chosen = dialog.get_file()
            result["path"] = chosen.get_path() if chosen else None
        if not native:
            dialog.destroy()
        loop.quit()

    if native:
        # The portal wants a parent window to put its dialog above.
        parent = Gtk.Window(title=title + " (parent)")
        parent.set_default_size(300, 200)
        parent.present()
        dialog = Gtk.FileChooserNative.new(title, parent, action, None, None)
    else:
        dialog = Gtk.FileChooserDialog(title=title, action=action)
        dialog.add_button("_Cancel", Gtk.ResponseType.CANCEL)
        accept = {"open": "_Open", "save": "_Save", "folder": "_Select"}[mode]
        dialog.add_button(accept, Gtk.ResponseType.ACCEPT)
        dialog.set_default_response(Gtk.ResponseType.ACCEPT)
        dialog.set_default_size(800, 600)
    dialog.set_current_folder(Gio.File.new_for_path(folder))
    if mode == "save":
        dialog.set_current_name("out.txt")
    dialog.connect("response", done)
    dialog.show()
    loop.run()
    if result["path"]:
        print(result["path"], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
