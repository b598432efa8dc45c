#!/usr/bin/python3
# Where a GTK 4 file dialog's first second goes, seen from outside the companion: run inside a
# desktop session (tests/desktop-session), it starts the GTK 4 dialog program of the desktop
# tests a few times in a row and prints, for each dialog, when (in ms after its window was
# listed by the window manager) the toolkit got each part ready:
#
#   listed   the window manager lists the window (_NET_CLIENT_LIST), the bench's "appeared"
#   active   the window manager made it the active window
#   joined   the application joined the accessibility bus (the registry's children-changed)
#   onbus    the application is among the desktop's children (polled)
#   frame    the application has its dialog's accessible (polled)
#   buttons  the dialog's Cancel and accept buttons exist (polled; what recognition needs)
#   folder   the path bar's pressed button names the folder the dialog was started in (polled)
#
#   tests/desktop-session bench/gtk4_accessibility_timeline.py [open|save|folder] [runs]
#
# Polled parts are looked for every 5 ms, walking the dialog afresh each time; an answer is
# as late as the toolkit's reply to the walk, which is what any reader of the dialog sees.
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "tests", "support", "gtk4filedialog.py")
PARTS = ["listed", "active", "joined", "onbus", "frame", "buttons", "folder"]


def now_ms():
    return time.monotonic() * 1000.0


class Run:
    def __init__(self, mode, folder, title):
        self.title = title
        self.folder = folder
        self.times = {}
        self.window = None
        self.app = None
        self.frame = None
        self.activations = []
        self.started = now_ms()
        self.process = subprocess.Popen(
            [PROGRAM, mode, folder, title], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )

    def mark(self, part):
        if part not in self.times:
            self.times[part] = now_ms()

    def done(self):
        return all(p in self.times for p in PARTS)


def window_name(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME"], capture_output=True, text=True).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def ids_of(line):
    return [w.strip() for w in line.split("#", 1)[1].split(",")] if "#" in line else []


def walk(node, depth, visit):
    if node is None or depth > 14:
        return False
    if visit(node):
        return True
    try:
        count = node.get_child_count()
    except GLib.Error:
        return False
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if walk(child, depth + 1, visit):
            return True
    return False


def has_buttons(frame):
    found = set()

    def visit(node):
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON:
                name = node.get_name() or ""
                if "Cancel" in name:
                    found.add("cancel")
                elif any(w in name for w in ("Open", "Save", "Select")):
                    found.add("accept")
        except GLib.Error:
            pass
        return len(found) == 2

    return walk(frame, 0, visit)


def shows_folder(frame, folder):
    name = os.path.basename(folder)

    def visit(node):
        try:
            if node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON):
                states = node.get_state_set()
                if not (states.contains(Atspi.StateType.PRESSED) or states.contains(Atspi.StateType.CHECKED)):
                    return False
                # The button's label names the folder (GTK 4: a label child; GTK 3: its name).
                labels = [node.get_name()]
                for i in range(node.get_child_count()):
                    labels.append(node.get_child_at_index(i).get_name())
                return name in labels
        except GLib.Error:
            pass
        return False

    return walk(frame, 0, visit)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "open"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    loop = GLib.MainLoop()
    base = tempfile.mkdtemp(prefix="gtk4-timeline.")
    state = {"run": None, "index": 0, "results": [], "known": set(), "listedAt": {}}

    def on_event(event):
        run = state["run"]
        if run is None:
            return
        if event.type.startswith("object:children-changed:add"):
            try:
                app = event.any_data
                if app is not None and app.get_process_id() == run.process.pid:
                    run.mark("joined")
            except (GLib.Error, AttributeError):
                pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:children-changed")

    spy = subprocess.Popen(
        ["xprop", "-spy", "-root", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"], stdout=subprocess.PIPE, text=True
    )

    def on_spy(source, condition):
        line = spy.stdout.readline()
        if not line:
            return False
        run = state["run"]
        if line.startswith("_NET_CLIENT_LIST"):
            ids = set(ids_of(line))
            new = ids - state["known"]
            state["known"] = ids
            for wid in new:
                state["listedAt"][wid] = now_ms()
            match_window(run)
        elif line.startswith("_NET_ACTIVE_WINDOW") and run:
            ids = ids_of(line)
            if ids and int(ids[0], 16):
                run.activations.append((int(ids[0], 16), now_ms()))
        if run and run.window and "active" not in run.times:
            for wid, at in run.activations:
                if wid == int(run.window, 16):
                    run.times["active"] = at
        return True

    def match_window(run):
        # A window may be listed before it is named: its listing counts from when it was listed.
        if run is None or run.window is not None:
            return
        for wid, at in state["listedAt"].items():
            if at >= run.started and window_name(wid) == run.title:
                run.window = wid
                run.times["listed"] = at
                return

    GLib.io_add_watch(spy.stdout, GLib.PRIORITY_HIGH, GLib.IO_IN | GLib.IO_HUP, on_spy)

    def start_next():
        i = state["index"]
        state["index"] += 1
        if i >= runs:
            loop.quit()
            return
        folder = os.path.join(base, "start %d" % i)
        os.makedirs(folder, exist_ok=True)
        state["run"] = Run(mode, folder, "Timeline %d" % i)

    def poll():
        run = state["run"]
        if run is None:
            return True
        match_window(run)
        try:
            if run.app is None:
                for i in range(desktop.get_child_count()):
                    app = desktop.get_child_at_index(i)
                    if app is not None and app.get_process_id() == run.process.pid:
                        run.app = app
                        run.mark("onbus")
            if run.app is not None and run.frame is None and run.app.get_child_count() > 0:
                run.frame = run.app.get_child_at_index(0)
                run.mark("frame")
            if run.frame is not None and "buttons" not in run.times and has_buttons(run.frame):
                run.mark("buttons")
            if run.frame is not None and "folder" not in run.times and shows_folder(run.frame, run.folder):
                run.mark("folder")
        except GLib.Error:
            pass
        if run.done() or now_ms() - run.started > 8000:
            state["results"].append(run)
            run.process.terminate()
            run.process.wait()
            state["run"] = None
            GLib.timeout_add(500, lambda: (start_next(), False)[1])
        return True

    GLib.timeout_add(5, poll)
    start_next()
    loop.run()
    spy.terminate()
    spy.wait()

    print("GTK 4 %s: ms after the window was listed (first dialog of the session first)" % mode)
    print("%-4s" % "run" + "".join("%9s" % p for p in PARTS))
    for i, run in enumerate(state["results"]):
        zero = run.times.get("listed")
        cells = []
        for p in PARTS:
            t = run.times.get(p)
            cells.append("%9s" % ("-" if t is None or zero is None else "%.0f" % (t - zero)))
        print("%-4d" % i + "".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
