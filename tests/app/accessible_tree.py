#!/usr/bin/python3
# accessible_tree.py APPLICATION
# Prints the accessible tree of the running application named APPLICATION as a screen reader
# reads it through AT-SPI: one object a line, indented by its depth,
#   role | name | description | states | relations
# Exits with 1 when the application is not on the bus.
import sys
import time

import pyatspi

STATES = {
    pyatspi.STATE_EXPANDABLE: "expandable",
    pyatspi.STATE_EXPANDED: "expanded",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_SHOWING: "showing",
}


def describe(obj):
    states = obj.getState()
    shown = [name for state, name in STATES.items() if states.contains(state)]
    relations = []
    for relation in obj.getRelationSet():
        targets = [relation.getTarget(i) for i in range(relation.getNTargets())]
        relations.append(
            "%s:%s" % (pyatspi.relationToString(relation.getRelationType()).lower(),
                       ",".join(t.name for t in targets if t is not None)))
    return " | ".join([obj.getRoleName(), obj.name, obj.description, ",".join(shown),
                       ";".join(relations)])


def walk(obj, depth):
    print("  " * depth + describe(obj))
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1)


def main():
    name = sys.argv[1]
    for _ in range(50):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                walk(app, 0)
                return 0
        time.sleep(0.1)
    print("no application %s on the bus" % name, file=sys.stderr)
    return 1


sys.exit(main())
