#!/usr/bin/env python3
"""Watches a program's menus as an accessibility client (a screen reader)
sees them, over AT-SPI, and prints one JSON line for each menu every time
what it shows changes: whether it is on the screen, and its entries with
their names, check marks, enabled state and which one is highlighted.

The first line, {"ready": true}, says that the listeners are registered:
a toolkit sends its events only while somebody listens for them.

Popup menus are not among an application's children over AT-SPI; they are
found through the events their showing and highlighting send, and an open
one is read again every 50 ms, so that a change without an event of its
own (an entry renamed while the menu is open) is seen too.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MENU_ROLES = {Atspi.Role.POPUP_MENU, Atspi.Role.MENU}
EVENTS = (
    "object:state-changed:showing",
    "object:state-changed:focused",
    "object:state-changed:checked",
    "object:property-change:accessible-name",
    "object:children-changed",
)

menus = {}
printed = {}


def has(states, state):
    return states.contains(state)


def entry(item):
    item.clear_cache()
    states = item.get_state_set()
    return {
        "name": item.get_name() or "",
        "separator": item.get_role() == Atspi.Role.SEPARATOR,
        "enabled": has(states, Atspi.StateType.ENABLED),
        "checked": has(states, Atspi.StateType.CHECKED),
        "focused": has(states, Atspi.StateType.FOCUSED),
    }


def snapshot(menu):
    # The client library keeps what it was told of names and states; read
    # them afresh, as not every change is announced.
    menu.clear_cache()
    states = menu.get_state_set()
    children = (menu.get_child_at_index(i) for i in range(menu.get_child_count()))
    # An entry removed between the count and the reading is left out.
    items = [entry(child) for child in children if child is not None]
    return {"showing": has(states, Atspi.StateType.SHOWING), "items": items}


def report(only_showing=False):
    for key, menu in list(menus.items()):
        if only_showing and not printed.get(key, {}).get("showing", True):
            continue
        try:
            state = snapshot(menu)
        except GLib.Error:
            # The menu is gone with its program or its parent.
            state = {"showing": False, "items": []}
            del menus[key]
        except Exception as error:  # noqa: BLE001 - the watch must go on
            print(json.dumps({"error": str(error)}), flush=True)
            continue
        if printed.get(key) != state:
            printed[key] = state
            print(json.dumps(dict(menu=key, **state), ensure_ascii=False), flush=True)
    return True


def remember(accessible):
    if accessible is not None and accessible.get_role() in MENU_ROLES:
        menus.setdefault(accessible.path, accessible)


def on_event(event):
    try:
        source = event.source
        remember(source)
        remember(source.get_parent())
        report()
    except Exception as error:  # noqa: BLE001 - the watch must go on
        print(json.dumps({"error": str(error)}), flush=True)


def main():
    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    # A closed menu is read again only when an event comes from it: reading
    # it keeps the program's main loop busy for nothing.
    GLib.timeout_add(50, lambda: report(only_showing=True) or True)
    print(json.dumps({"ready": True}), flush=True)
    Atspi.event_main()


if __name__ == "__main__":
    sys.exit(main())
