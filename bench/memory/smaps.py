"""Figures read from /proc/PID/smaps, shared by the window benches."""


def mapped_rss_mb(pid, name):
    """Resident pages (MB) of the mappings of one process whose header
    holds `name` (a library, "/SYSV"): what the process has touched of
    them, which RSS counts whoever else maps them, where PSS moves with
    them. 0 once the process is gone."""
    kb, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 1)[0]
                if not head.endswith(":"):
                    inside = name in line
                elif inside and head == "Rss:":
                    kb += int(line.split()[1])
    except OSError:
        pass
    return kb / 1024
