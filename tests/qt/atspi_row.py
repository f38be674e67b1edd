"""What a screen reader reads of the bench window over AT-SPI: presses Start
through the button's action, waits until the row reads "loaded", then checks
every cell's name and description, the column headings and the row's box.
Run by atspi-row-test.sh beside a running tolvane-bench; prints what differs
and exits 1 when anything does."""
import re
import sys
import time

import pyatspi

PORT = sys.argv[1]
failures = []


def expect(what, got, want):
    ok = want.fullmatch(got) is not None if isinstance(want, re.Pattern) else got == want
    if not ok:
        failures.append(f"{what}: {got!r}, expected {want!r}")


def find(node, pred):
    if node is None:
        return None
    if pred(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), pred)
        if found is not None:
            return found
    return None


def application(name, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


app = application("tolvane-bench")
if app is None:
    print("atspi: tolvane-bench is not on the accessibility bus")
    sys.exit(1)
table = find(app, lambda n: n.getRoleName() == "table" and n.name == "Ports")
start = find(app, lambda n: n.getRoleName() == "push button" and n.name == "Start")
counts = find(app, lambda n: n.description == "Counts")
if table is None or start is None or counts is None:
    print(f"atspi: table {table}, Start {start}, counts {counts}")
    sys.exit(1)

cells = table.queryTable()
expect("rows", cells.nRows, 1)
expect("columns", cells.nColumns, 6)
action = start.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
action.doAction(names.index("Press") if "Press" in names else 0)

deadline = time.time() + 30
while time.time() < deadline and cells.getAccessibleAt(0, 4).name != "loaded":
    time.sleep(0.1)

headings = ["Port", "Unit", "State", "Progress", "Result", "Time"]
described = ["Port and adapter", "Unit", "State", "Progress", "Result", "Time"]
shown = [PORT, "R15, firmware 148, version R15v01 / 5", "All Done", "100%", "loaded",
         re.compile(r"0:0\d")]
for c in range(6):
    expect(f"heading {c}", cells.getColumnDescription(c), headings[c])
    cell = cells.getAccessibleAt(0, c)
    expect(f"cell {c} name", cell.name, shown[c])
    expect(f"cell {c} description", cell.description, described[c])
port = cells.getAccessibleAt(0, 0).getState()
expect("the row's box is ticked", port.contains(pyatspi.STATE_CHECKED), True)
expect("counts", counts.name[:10], "Loaded: 1 ")

for f in failures:
    print("atspi:", f)
print("atspi:", "every cell read as shown" if not failures else f"{len(failures)} differences")
sys.exit(1 if failures else 0)
