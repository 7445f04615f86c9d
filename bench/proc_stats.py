"""What /proc tells of a process: status fields, CPU time, wakeups, memory.
A process that is gone reads as zero."""
import os


def proc_status(pid, names):
    """Fields of /proc/PID/status as numbers (0 when gone)."""
    values = dict.fromkeys(names, 0)
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in values:
                    values[name] = int(value.split()[0])
    except OSError:
        pass
    return values


def wakeups(pid):
    """Context switches so far, voluntary and not."""
    s = proc_status(pid, ["voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"])
    return s["voluntary_ctxt_switches"] + s["nonvoluntary_ctxt_switches"]


def rss_kb(pid):
    return proc_status(pid, ["VmRSS"])["VmRSS"]


def peak_rss_mb(pid):
    return proc_status(pid, ["VmHWM"])["VmHWM"] / 1024.0


def cpu_seconds(pid):
    """User and system time, in clock ticks' resolution."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """Time on a CPU in nanoseconds (from schedstat)."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0])
    except OSError:
        return 0
