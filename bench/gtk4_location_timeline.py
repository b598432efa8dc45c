#!/usr/bin/python3
# Where a GTK 4 Open dialog's navigation through its location entry spends its time when nothing
# but this script reads it: run inside a desktop session (tests/desktop-session), it starts the
# GTK 4 dialog program of the desktop tests a few times in a row and drives each dialog the way
# the companion does, printing for each (in ms):
#
#   focus    from Ctrl+L posted (xdotool started, a few tens of ms) to the location entry telling
#            that it took the focus
#   taken    from the folder written into the entry to a press of the accept button that the
#            dialog takes (it refuses the press until it has taken the text in); pressed every
#            20 ms, as the companion does
#   shown    from the press taken to the path bar's pressed button naming the folder (looked at
#            every 20 ms)
#   total    from Ctrl+L to shown
#
#   tests/desktop-session bench/gtk4_location_timeline.py [runs]
#
# What is left of the companion's "navigateDialog -> folder shown" once these are taken off is
# the companion's own.
import os
import statistics
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "tests", "support", "gtk4filedialog.py")
PARTS = ["focus", "taken", "shown", "total"]


def now_ms():
    return time.monotonic() * 1000.0


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def find(node, match, depth=0):
    if node is None or depth > 20:
        return None
    try:
        if match(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), match, depth + 1)
            if found:
                return found
    except GLib.Error:
        pass
    return None


def dialog_of(pid, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == title:
                    return frame
        except GLib.Error:
            pass
    return None


def shown_name(dialog):
    # The label of the path bar's pressed button: the folder the dialog shows.
    try:
        bar = find(dialog, lambda n: n.get_name() == "GtkPathBar")
        for i in range(bar.get_child_count() if bar else 0):
            button = bar.get_child_at_index(i)
            states = button.get_state_set()
            if states.contains(Atspi.StateType.PRESSED) or states.contains(Atspi.StateType.CHECKED):
                return [button.get_child_at_index(k).get_name() for k in range(button.get_child_count())]
    except (GLib.Error, AttributeError):
        pass
    return []


def wait_for(condition, limit_ms, poll_s):
    start = now_ms()
    while now_ms() - start < limit_ms:
        pump()
        value = condition()
        if value:
            return value
        time.sleep(poll_s)
    return None


def one_run(index, base, focused):
    start = os.path.join(base, "start %d" % index)
    target = os.path.join(base, "target %d" % index, "inner")
    os.makedirs(start)
    os.makedirs(target)
    title = "Location %d" % index
    process = subprocess.Popen([PROGRAM, "open", start, title], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        dialog = wait_for(lambda: dialog_of(process.pid, title), 15000, 0.01)
        if dialog is None:
            return None
        wait_for(lambda: False, 1200, 0.005)  # a user clicks a while after the dialog appeared
        accept = find(
            dialog,
            lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and (n.get_name() or "").startswith("_Open"),
        )
        focused.clear()
        posted = now_ms()
        subprocess.run(["xdotool", "key", "ctrl+l"], check=False)
        if not wait_for(lambda: focused, 5000, 0.001):
            return None
        entry_focused, entry = focused[0]
        Atspi.EditableText.set_text_contents(entry, target + "/")
        written = now_ms()
        if not wait_for(lambda: Atspi.Action.do_action(accept, 0), 5000, 0.02):
            return None
        taken = now_ms()
        if not wait_for(lambda: "inner" in shown_name(dialog), 5000, 0.02):
            return None
        shown = now_ms()
        return [entry_focused - posted, taken - written, shown - taken, shown - posted]
    except GLib.Error:
        return None
    finally:
        process.terminate()
        process.wait()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    Atspi.init()
    focused = []

    def on_focus(event):
        try:
            if event.detail1 == 1 and event.source.get_role() == Atspi.Role.TEXT:
                focused.append((now_ms(), event.source))
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    base = tempfile.mkdtemp(prefix="gtk4-location.")
    with open("/proc/loadavg") as f:
        print("load %s" % f.read().split()[0])
    results = []
    for index in range(runs):
        times = one_run(index, base, focused)
        if times is None:
            print("run %d: did not complete" % index)
            continue
        results.append(times)
        print("run %d: " % index + "  ".join("%s %.0f" % (p, t) for p, t in zip(PARTS, times)), flush=True)
    if results:
        print("median: " + "  ".join("%s %.0f" % (p, statistics.median(r[i] for r in results)) for i, p in enumerate(PARTS)))


if __name__ == "__main__":
    main()
