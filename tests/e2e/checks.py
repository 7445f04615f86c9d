"""Failures collected instead of stopping at the first; one report at the end."""


class Checks:
    """Collects failures instead of stopping at the first."""

    def __init__(self):
        self.failures = []
        self.count = 0

    def check(self, ok, message):
        self.count += 1
        if not ok:
            self.failures.append(message)

    def fail(self, message):
        self.check(False, message)

    def run(self, name, fn):
        try:
            fn()
        except AssertionError as e:
            self.failures.append("%s: %s" % (name, e))

    def take(self, other):
        """Adds the checks another collection made (a case run on its own thread)."""
        self.count += other.count
        self.failures += other.failures

    def report(self):
        for f in self.failures:
            print("FAIL:", f)
        print("%d checks, %d failed" % (self.count, len(self.failures)))
        return 1 if self.failures else 0
