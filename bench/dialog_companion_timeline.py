#!/usr/bin/python3
# The companion's side of each attach, from the debug log of the dialog-companion benchmark:
#
#   TROVEL_NUBI_DEBUG=1 build/bench/bench/bench_dialog_companion "GTK 4 open" 2> log
#   bench/dialog_companion_timeline.py log
#
# prints for each dialog (the first of the session first) when, in ms after its window appeared
# on the X server, the application joined the accessibility bus (the registry's word, told to
# the companion as a window event of the application), the dialog was recognised, the panel was
# shown and the dialog's folder read; then the medians of the dialogs after the first. Together
# with gtk4_accessibility_timeline.py (when the toolkit has each part ready, seen from outside)
# it tells which part of an attach is the toolkit's and which the companion's.
#
# Then for each navigation, in ms after the click: the navigation started, the Go to Folder
# keystroke was sent, its field was found and written, Return was sent, and the companion saw the
# dialog show the folder; then the medians of the navigations after the first.
import re
import statistics
import sys

PARTS = [
    # The application's join; with toolkits that tell their windows, the window's creation.
    ("joined", "window event: AXWindowCreated"),
    ("recognised", "[DialogCompanion] recognised"),
    ("panel", "[DialogCompanion] the panel is shown"),
    ("folder", "[DialogCompanion] dialog shows"),
]


def parse(path):
    runs = []
    for line in open(path, errors="replace"):
        m = re.match(r"\[\s*([\d.]+)\] (.*)", line)
        if not m:
            continue
        t, text = float(m.group(1)) * 1000.0, m.group(2)
        if "[bench] the window appeared" in text:
            runs.append({"appeared": t})
        elif runs:
            for name, marker in PARTS:
                if marker in text and name not in runs[-1]:
                    runs[-1][name] = t
    return runs


STEPS = [
    ("started", "[DialogCompanion] \u2192 go to"),
    ("keystroke", "[DialogCompanion] the Go to Folder keystroke is posted"),
    ("field", "[DialogCompanion] Go to Folder field"),
    ("Return", "[DialogCompanion] Return is posted"),
    ("shown", "[DialogCompanion] dialog shows"),
]


def parse_navigations(path):
    navigations = []
    current = None
    for line in open(path, errors="replace"):
        m = re.match(r"\[\s*([\d.]+)\] (.*)", line)
        if not m:
            continue
        t, text = float(m.group(1)) * 1000.0, m.group(2)
        if "[bench] click" in text:
            current = {"click": t}
            navigations.append(current)
        elif "[bench] the window appeared" in text:
            current = None
        elif current is not None:
            for name, marker in STEPS:
                if text.startswith(marker) and name not in current:
                    current[name] = t
    return navigations


def print_navigations(path):
    navigations = parse_navigations(path)
    if not navigations:
        return
    names = [name for name, _ in STEPS]
    print("nav " + "".join("%12s" % n for n in names))
    later = {n: [] for n in names}
    for i, nav in enumerate(navigations):
        values = {n: nav[n] - nav["click"] for n in names if n in nav}
        print("%-4d" % i + "".join("%12s" % ("%.0f" % values[n] if n in values else "-") for n in names))
        if i > 0:
            for n, v in values.items():
                later[n].append(v)
    print("med " + "".join("%12s" % ("%.0f" % statistics.median(later[n]) if later[n] else "-") for n in names))


def main():
    for path in sys.argv[1:]:
        runs = parse(path)
        print(path)
        columns = [name for name, _ in PARTS] + ["joined->panel", "joined->folder"]
        print("run " + "".join("%15s" % c for c in columns))
        later = {c: [] for c in columns}
        for i, run in enumerate(runs):
            values = {name: run[name] - run["appeared"] for name, _ in PARTS if name in run}
            for end in ("panel", "folder"):
                if "joined" in run and end in run:
                    values["joined->" + end] = run[end] - run["joined"]
            print("%-4d" % i + "".join("%15s" % ("%.0f" % values[c] if c in values else "-") for c in columns))
            if i > 0:
                for c in columns:
                    if c in values:
                        later[c].append(values[c])
        print("med " + "".join("%15s" % ("%.0f" % statistics.median(later[c]) if later[c] else "-") for c in columns))
        print_navigations(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
