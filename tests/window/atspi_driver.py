#!/usr/bin/python3
"""Drives the window of a process as a screen reader user would, over AT-SPI.

Usage: atspi_driver.py PID BUTTON DEADLINE_SECONDS [--keys]

Finds the window of the process with that id on the accessibility bus,
presses the push button of that name, waits for the box that closes the run,
and prints one JSON object a line on standard output:
  {"event": "window", "controls": [[role, name, description, keybinding], ...]}
  {"event": "closing", "box": ..., "status": ..., "stage": ..., "list_sensitive_during_run": ...}
(with --keys, Esc and Enter typed during the run first, and
  {"event": "keys", "window_showing": ...} once they are typed)
then presses the box's button, waits for the status label's outcome and prints
  {"event": "after", "status": ..., "list_sensitive": ...} Exits non-zero, with a line on standard
error, when something is missing by the deadline.
"""
import json
import sys
import time

import pyatspi

POLL_SECONDS = 0.1


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def note(what):
    print("atspi_driver: " + what, file=sys.stderr, flush=True)


def fail(why):
    print("atspi_driver: " + why, file=sys.stderr, flush=True)
    sys.exit(1)


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # the object went away while being read
        return []


def descendants(node):
    for child in children(node):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def wait_for(what, find, deadline):
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(POLL_SECONDS)
    fail("no " + what + " by the deadline")


def application_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def top_level(app, role, exclude=None):
    for window in children(app):
        if window is not None and window.getRole() == role and window != exclude:
            return window
    return None


def first(node, role, name=None):
    for item in descendants(node):
        if item.getRole() == role and (name is None or item.name == name):
            return item
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, -1)


def key_binding(node):
    try:
        action = node.queryAction()
        return action.getKeyBinding(0) if action.nActions > 0 else ""
    except NotImplementedError:
        return ""


def press(node):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("press", "Press", "click"):
            action.doAction(index)
            return
    action.doAction(0)


def main():
    pid, button_name, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
    type_keys = "--keys" in sys.argv[4:]
    deadline = time.monotonic() + seconds
    app = wait_for("application of process %d" % pid, lambda: application_of(pid), deadline)
    window = wait_for("window", lambda: top_level(app, pyatspi.ROLE_DIALOG), deadline)
    controls = []
    for item in descendants(window):
        if item.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LABEL, pyatspi.ROLE_COMBO_BOX,
                              pyatspi.ROLE_PROGRESS_BAR):
            showing = item.getState().contains(pyatspi.STATE_SHOWING)
            controls.append([item.getRoleName(), item.name, item.description, key_binding(item), showing])
    say({"event": "window", "controls": controls})

    button = first(window, pyatspi.ROLE_PUSH_BUTTON, button_name)
    if button is None:
        fail("no push button named " + button_name)
    wait_for("enabled button", lambda: button if button.getState().contains(pyatspi.STATE_SENSITIVE) else None,
             deadline)
    combo = first(window, pyatspi.ROLE_COMBO_BOX)
    press(button)
    note("pressed " + button_name)
    # Once the run is under way the card cannot be changed: the list stays
    # sensitive only if it is never locked before the closing box comes.
    list_during = True if combo is not None else None
    if type_keys:
        # What a user's stray keys do to a run: Esc, then Enter, at the window.
        wait_for("locked list", lambda: True if not combo.getState().contains(pyatspi.STATE_SENSITIVE) else None,
                 deadline)
        list_during = False
        for keysym in (0xFF1B, 0xFF0D):  # Escape, Return
            pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
            time.sleep(0.3)
        say({"event": "keys", "window_showing": top_level(app, pyatspi.ROLE_DIALOG) is not None and
             window.getState().contains(pyatspi.STATE_SHOWING)})

    def locked_list_or_box():
        nonlocal list_during
        if combo is not None and not combo.getState().contains(pyatspi.STATE_SENSITIVE):
            list_during = False
        return top_level(app, pyatspi.ROLE_ALERT)

    box = wait_for("closing box", locked_list_or_box, deadline)
    # The box's text is its label; the labels of the window are its own.
    message = wait_for("box text", lambda: first(box, pyatspi.ROLE_LABEL), deadline)
    labels = {item.name: item for item in descendants(window) if item.getRole() == pyatspi.ROLE_LABEL}
    status_at_box = text_of(labels["訊息"])
    say({"event": "closing", "box": message.name, "status": status_at_box,
         "stage": text_of(labels["更新階段"]), "list_sensitive_during_run": list_during})
    ok = first(box, pyatspi.ROLE_PUSH_BUTTON)
    if ok is None:
        fail("no button in the closing box")
    press(ok)
    note("pressed the box's " + ok.name)
    # Once the box is gone the status label keeps the run's outcome.
    wait_for("outcome", lambda: True if text_of(labels["訊息"]) != status_at_box else None, deadline)
    say({"event": "after", "status": text_of(labels["訊息"]),
         "list_sensitive": combo.getState().contains(pyatspi.STATE_SENSITIVE) if combo is not None else None})


if __name__ == "__main__":
    main()
