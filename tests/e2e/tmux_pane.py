"""A tmux server of the test's own, with one pane to run the door in and read back."""
import os
import subprocess
import time


class Tmux:
    """utf8: the panes are UTF-8 terminals whatever the test's locale."""

    def __init__(self, name, utf8=False):
        self.socket = "%s-%d" % (name, os.getpid())
        self.flags = ["-u"] if utf8 else []
        self.env = dict(os.environ, LC_ALL="C.UTF-8") if utf8 else None

    def __call__(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + self.flags + list(args), check=True,
                              capture_output=True, text=True, env=self.env).stdout

    def start(self, cwd, command="bash --norc --noprofile", **env):
        """The pane "t": command in folder cwd on an 80 x 25 terminal, with the
        names of env set, so that what is typed into it names paths through
        variables and never depends on where they stand or what they hold."""
        args = ["new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", cwd]
        for name, value in env.items():
            args += ["-e", "%s=%s" % (name, value)]
        self(*(args + [command]))

    def rows(self, target="t", escapes=False):
        args = ["capture-pane", "-p", "-t", target] + (["-e"] if escapes else [])
        return self(*args).split("\n")

    def wait_for(self, condition, what, timeout=20.0, target="t"):
        """Waits until condition(rows) holds; returns the rows."""
        end = time.monotonic() + timeout
        rows = []
        while time.monotonic() < end:
            rows = self.rows(target)
            if condition(rows):
                return rows
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; the pane shows:\n%s" % (what, "\n".join(rows)))

    def wait_for_text(self, text, timeout=20.0, target="t"):
        """Waits until text is in the pane (across rows too); returns the rows."""
        return self.wait_for(lambda rows: text in "\n".join(rows), repr(text), timeout, target)

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def read_written_line(path, timeout=20.0):
    """The text of a file the pane's shell writes with "echo ... > path",
    once its line is whole: the shell makes the file before it writes."""
    end = time.monotonic() + timeout
    text = None
    while True:
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            pass
        if text is not None and text.endswith("\n"):
            return text
        if time.monotonic() >= end:
            raise AssertionError("timed out waiting for %s to be written (it holds %r)" % (path, text))
        time.sleep(0.05)


def row(rows, n, width=80):
    """Row n (1-based) of a captured pane, padded to the pane's width."""
    return (rows[n - 1] if n <= len(rows) else "").ljust(width)
