#!/usr/bin/env python3
"""Quorvane as a screen reader sees it, from outside the program.

Starts the real program on a private X display (Xvfb) with a private session
D-Bus and the accessibility bus of at-spi2-core (at-spi-bus-launcher), reads
the window's tree through AT-SPI (pyatspi), checks the name and role of every
control, then connects to the emulated device (quorvane-sim) using AT-SPI
actions only: the port typed into the port box, "Connect" pressed, then
"ADC ON", with the status panels and the voltage bar read back through AT-SPI;
last the Frequency page's Measure, whose result is read as its value.

Every wait polls for its condition until a deadline; every process started
here, and every process those start (the buses, the registry), is stopped at
the end, and a process left behind fails the test.

    screen_reader_test.py QUORVANE QUORVANE_SIM WINDOW_TEXTS_HEADER

Exits 77 (skipped) when a tool it needs is missing, naming it.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

SKIPPED = 77
TITLE = "Quorvane - the Bus Pirate GUI"
PROBE_READING = 300  # what the emulated device's voltage probe reads
FREQUENCY = 1000  # the signal on the emulated device's AUX, which the Frequency page counts
# The Frequency page, shown from the start, as the program names it to assistive tools.
FREQUENCY_PAGE = "frequency"
MEASURE_NAME = "Measure the frequency on AUX"
RESULT_DESCRIPTION = "Frequency on AUX"

# Where Debian (and others) put the accessibility bus launcher.
LAUNCHER_PLACES = ("/usr/libexec/at-spi-bus-launcher",
                   "/usr/lib/at-spi2-core/at-spi-bus-launcher")


class Failure(Exception):
    pass


class Stopped(BaseException):
    """A signal to stop: not a failed check that a poll may retry."""


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIPPED)


def window_texts(header):
    """The window's texts as the C++ tests know them, by their names there."""
    with open(header, encoding="utf-8") as f:
        source = f.read()
    found = re.findall(r'inline const QString (\w+) =\s*QStringLiteral\("((?:[^"\\]|\\.)*)"\);',
                       source)
    return {name: bytes(text, "utf-8").decode("unicode_escape") for name, text in found}


def poll(what, condition, timeout, pump=None):
    """Waits until condition() gives something true; returns it. Fails naming
    `what` when `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        if pump:
            pump()
        time.sleep(0.05)


def read_line(stream, timeout, what):
    """The first line a child writes, within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise Failure(f"no {what} within {timeout} s")
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise Failure(f"{what}: the process ended first")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Session:
    """The processes of one run, all carrying a marker in their environment so
    that the ones started on our behalf (bus activation) are found too."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvane-a11y-")
        self.marker = f"QUORVANE_A11Y_RUN={uuid.uuid4()}"
        key, value = self.marker.split("=", 1)
        # Nothing of the caller's desktop: no display, buses or Qt settings.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "AT_SPI", "QT_"))
                    and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env.update({key: value, "XDG_RUNTIME_DIR": runtime})
        self.children = []

    def start(self, argv, **kwargs):
        child = subprocess.Popen(argv, env=self.env, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def marked_processes(self):
        pids = []
        needle = self.marker.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                pass
        return pids

    def stop(self):
        """Stops everything; returns the commands of processes that had to be
        hunted down by the marker, which the session should have ended."""
        for child in reversed(self.children):
            try:
                os.killpg(child.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for child in reversed(self.children):
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait(timeout=5)
        # Children of our children that outlive their group (a daemon that made
        # a session of its own) are left behind unless found here.
        left = []
        try:
            poll("the bus processes to end", lambda: not self.marked_processes(), 5)
        except Failure:
            for pid in self.marked_processes():
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        left.append(f.read().replace(b"\0", b" ").decode(errors="replace"))
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(self.dir, ignore_errors=True)
        return left


def start_display(session):
    read_end, write_end = os.pipe()
    session.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        number = read_line(stream, 20, "display number from Xvfb")
    session.env["DISPLAY"] = f":{number}"


def start_session_bus(session):
    address = f"unix:path={session.dir}/bus"
    bus = session.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         f"--address={address}", "--print-address=1"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    session.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 20, "session bus address")


def name_has_owner(session, name):
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        env=session.env, capture_output=True, text=True, timeout=10)
    return reply.returncode == 0 and "boolean true" in reply.stdout


def start_accessibility_bus(session, launcher):
    session.start([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                  stderr=subprocess.DEVNULL)
    poll("the accessibility bus (org.a11y.Bus)", lambda: name_has_owner(session, "org.a11y.Bus"),
         20)


def start_device(session, sim):
    device = session.start([sim, "--start", "bitbang", "--adc", str(PROBE_READING),
                            "--firmware", "6.1", "--frequency", str(FREQUENCY)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return read_line(device.stdout, 20, "port name from quorvane-sim")


def start_program(session, quorvane):
    env = dict(session.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    session.env, saved = env, session.env
    try:
        with open(program_log(session), "wb") as log:
            return session.start([quorvane, "--page", FREQUENCY_PAGE], stdout=log,
                                 stderr=subprocess.STDOUT)
    finally:
        session.env = saved


def program_log(session):
    return os.path.join(session.dir, "quorvane.log")


def tail_of_program_log(session, lines=20):
    try:
        with open(program_log(session), encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# --- the tree through AT-SPI ---------------------------------------------------

def descendants(node):
    found = []
    for child in node:
        if child is None:
            continue
        found.append(child)
        found.extend(descendants(child))
    return found


def check_controls(window, texts, pyatspi):
    """Every control the keyboard reaches: its role and name, and that it
    takes the focus; the voltage bar and the status panels as well."""
    t = texts
    expected = [
        (pyatspi.ROLE_TEXT, t["PortBoxName"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["ConnectCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["InfoCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["PwmOnCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["PwmOffCaption"]),
        (pyatspi.ROLE_LIST, t["OutputPowerCaption"]),
        (pyatspi.ROLE_LIST, t["UpdateIntervalCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["UpdateNowCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["PowerOnCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["PowerOffCaption"]),
        (pyatspi.ROLE_TEXT, t["MemoName"]),
        (pyatspi.ROLE_SLIDER, t["DutyHighName"]),
        (pyatspi.ROLE_SLIDER, t["DutyLowName"]),
        (pyatspi.ROLE_SLIDER, t["PeriodHighName"]),
        (pyatspi.ROLE_SLIDER, t["PeriodLowName"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["AdcOnCaption"]),
        (pyatspi.ROLE_PUSH_BUTTON, t["AdcOffCaption"]),
    ] + [(pyatspi.ROLE_CHECK_BOX, t[f"Pin{i}Name"]) for i in range(1, 11)]

    nodes = descendants(window)
    seen = {}
    for node in nodes:
        seen.setdefault((node.getRole(), node.name), []).append(node)
    problems = []
    for role, name in expected:
        matches = seen.get((role, name), [])
        if len(matches) != 1:
            problems.append(f"{len(matches)} controls of role {pyatspi.Role(role)} named {name!r}")
        elif not matches[0].getState().contains(pyatspi.STATE_FOCUSABLE):
            problems.append(f"{name!r} does not take the focus")
    # Nothing the keyboard reaches goes without a name (a combo box's popup
    # list is read with the combo box's name).
    def in_combo_box(node):
        return node.parent is not None and node.parent.getRole() == pyatspi.ROLE_COMBO_BOX

    for node in nodes:
        if node.getState().contains(pyatspi.STATE_FOCUSABLE) and not node.name and \
                node.getRole() != pyatspi.ROLE_LIST_ITEM and not in_combo_box(node):
            problems.append(f"an unnamed focusable {node.getRoleName()}")
    bars = seen.get((pyatspi.ROLE_PROGRESS_BAR, t["ReadingBarName"]), [])
    if len(bars) != 1:
        problems.append(f"{len(bars)} progress bars named {t['ReadingBarName']!r}")
    if problems:
        raise Failure("the tree is not as a screen reader needs it:\n  " + "\n  ".join(problems))
    return {name: seen[(role, name)][0] for role, name in expected} | {"bar": bars[0]}


def status_panels(window, pyatspi):
    bars = [n for n in descendants(window) if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    if len(bars) != 1:
        raise Failure(f"{len(bars)} status bars")
    panels = [n for n in bars[0] if n is not None and n.getRole() == pyatspi.ROLE_LABEL]
    if len(panels) != 2:
        raise Failure(f"the status bar holds {len(panels)} panels, not 2")
    return panels


def frequency_page(window, pyatspi):
    """The Frequency page's Measure button and its result, found as a screen
    reader finds them: the button by its name, the result by its description."""
    nodes = descendants(window)
    measure = [n for n in nodes
               if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == MEASURE_NAME]
    results = [n for n in nodes
               if n.getRole() == pyatspi.ROLE_LABEL and n.description == RESULT_DESCRIPTION]
    if len(measure) != 1 or len(results) != 1:
        raise Failure(f"{len(measure)} buttons named {MEASURE_NAME!r} and {len(results)} "
                      f"labels described {RESULT_DESCRIPTION!r}")
    return measure[0], results[0]


def press(node, pyatspi):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, name in enumerate(names):
        if name.lower() in ("press", "click"):
            action.doAction(i)
            return
    raise Failure(f"{node.name!r} offers no press action, only {names}")


def run(quorvane, sim, header, launcher):
    texts = window_texts(header)
    session = Session()
    failure = None
    try:
        start_display(session)
        start_session_bus(session)
        start_accessibility_bus(session, launcher)
        port = start_device(session, sim)

        # pyatspi finds the buses through the environment when it is imported.
        os.environ.clear()
        os.environ.update(session.env)
        import pyatspi
        from gi.repository import GLib

        context = GLib.MainContext.default()

        def pump():
            while context.iteration(False):
                pass

        # The objects whose names changed, in order. Qt's event carries the
        # object, not its new name, so the name is read on its own below.
        renamed = []

        def on_name_change(event):
            renamed.append(event.source)

        # Listening before the program starts: a program that is already up
        # may miss the news of a listener that comes later, and stay silent.
        pyatspi.Registry.registerEventListener(on_name_change,
                                               "object:property-change:accessible-name")
        program = start_program(session, quorvane)

        def program_window():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is None or app.get_process_id() != program.pid:
                    continue
                for window in app:
                    if window is not None and window.name == TITLE and window.childCount > 0:
                        return window
            return None

        window = poll("the window in the AT-SPI tree", program_window, 30, pump)
        try:
            controls = poll("every control in the AT-SPI tree",
                            lambda: _quiet(check_controls, window, texts, pyatspi), 10, pump)
        except Failure:
            check_controls(window, texts, pyatspi)  # names what is wrong
            raise
        link, message = status_panels(window, pyatspi)
        if link.name != texts["Disconnected"]:
            raise Failure(f"the link panel reads {link.name!r}")
        connect = controls[texts["ConnectCaption"]]
        box = controls[texts["PortBoxName"]]

        def type_port(name):
            box.queryEditableText().setTextContents(name)
            poll(f"the port box to hold {name!r}",
                 lambda: box.queryText().getText(0, -1) == name, 10, pump)

        # A port that is not there: the reason is read from the focused button
        # and the link panel, not only from a tooltip.
        missing = os.path.join(session.dir, "no-such-port")
        type_port(missing)
        press(connect, pyatspi)
        poll(f"the link panel to read {texts['CouldNotConnect']!r}",
             lambda: link.name == texts["CouldNotConnect"], 30, pump)
        poll("the connect button to tell why",
             lambda: missing in connect.description and link.description == connect.description,
             10, pump)

        # The emulated device's port, typed through AT-SPI.
        type_port(port)
        pump()
        renamed.clear()
        press(connect, pyatspi)
        poll(f"the link panel to read {texts['Connected']!r}",
             lambda: link.name == texts["Connected"], 30, pump)
        poll(f"the message panel to read {texts['InBinaryMode']!r}",
             lambda: message.name == texts["InBinaryMode"], 30, pump)
        # The changes reached the accessibility bus as events as they happened,
        # not only as texts read on demand: one for each text of each panel
        # ("Connecting...", "Connected."; "Switching ...", "Bus Pirate in
        # binary mode"). The events name the panel, not its text.
        poll("the status panels' changes announced",
             lambda: sum(1 for s in renamed if s == link) >= 2
             and sum(1 for s in renamed if s == message) >= 2, 10, pump)
        if not any(n.name == texts["DisconnectCaption"] for n in descendants(window)
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON):
            raise Failure("the connect button does not read 'Disconnect'")

        press(controls[texts["AdcOnCaption"]], pyatspi)
        bar = controls["bar"]
        poll(f"the voltage bar to show {PROBE_READING}",
             lambda: bar.queryValue().currentValue == PROBE_READING, 20, pump)
        # The value in volts, where the bridge passes the value's text on. Qt
        # 6.4's bridge does not, so on 6.4 this check is skipped: the volts
        # text the bridge would pass on (the bar's QAccessible::Value) is
        # checked on every Qt by tests/app/tst_accessibility.cpp,
        # readingBarReadsInVolts.
        from gi.repository import Atspi
        volts = Atspi.Value.get_text(bar)
        if volts is not None and volts != "1.93 V":
            raise Failure(f"the voltage bar reads {volts!r}, not '1.93 V'")
        if volts is None:
            print("note: this Qt's AT-SPI bridge gives no value text; the volts text is "
                  "checked by tst_accessibility (readingBarReadsInVolts) instead")

        # A readout is read as its value: the count's result is the label's
        # name, announced as it changes, and what it is its description.
        measure, result = frequency_page(window, pyatspi)
        renamed.clear()
        press(measure, pyatspi)
        counted = f"{FREQUENCY} Hz"
        poll(f"the Frequency page's result to read {counted!r}",
             lambda: result.name == counted, 20, pump)
        poll("the result's changes announced",
             lambda: sum(1 for s in renamed if s == result) >= 2, 10, pump)  # counting..., Hz
        print(f"PASS: {len(controls) - 1} controls named, connected over {port}, "
              f"voltage bar at {bar.queryValue().currentValue:g}, frequency read {result.name!r}")
    except (Failure, Stopped) as error:
        failure = str(error)
        said = tail_of_program_log(session)
        if said:
            failure += "\nquorvane said:\n" + said
    finally:
        left = session.stop()
    if left:
        failure = (failure + "\n" if failure else "") + "left running: " + "; ".join(left)
    if failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


def _quiet(check, *args):
    try:
        return check(*args)
    except Failure:
        return None


def stop_on_signal(signum, _frame):
    # A test runner's SIGTERM (or Ctrl+C) still runs the clean-up.
    raise Stopped(f"stopped by signal {signum}")


def main():
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    quorvane, sim, header = sys.argv[1:]
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing (packages: xvfb, dbus)")
    launcher = next((p for p in LAUNCHER_PLACES if os.access(p, os.X_OK)), None)
    if launcher is None:
        skip("at-spi-bus-launcher is missing (package: at-spi2-core)")
    try:
        import importlib.util
        if importlib.util.find_spec("pyatspi") is None:
            skip("the Python AT-SPI bindings are missing (package: python3-pyatspi)")
    except ImportError:
        skip("the Python AT-SPI bindings are missing (package: python3-pyatspi)")
    return run(quorvane, sim, header, launcher)


if __name__ == "__main__":
    sys.exit(main())
