#!/usr/bin/env python3
"""The phonebook's benchmarks: what it costs beyond the unavoidable.

Usage: python3 bench/run.py [BUILD_DIR] [NAME=BUILD_DIR...] [BENCHMARK...]
(make bench runs them all on the default build, NAME=BUILD_DIR adds a build
for the start-up and terminal figures: make bench adds Release and the
Debian package's build).

Six figures, each printed with its goal (BENCHMARK names one: startup,
syscalls, dial, flat, terminal, large). Every ratio is the median of
interleaved pairs (10, or 5 for work of more than a second), printed with
its spread; it is "met" or "MISSED" only when the whole spread lies on one
side of the goal, "undecided" otherwise:
  start-up      a "6, Enter" session against the floor program built the
                same way, where a book is (the usual start) and in a new
                directory: instructions (valgrind --tool=callgrind) and
                peak resident memory, on pipes and on a UTF-8 terminal;
  system calls  strace on a scripted session of 30 view steps: writes to
                standard output per step, how standard input is read, and
                which files are opened;
  dial cadence  the dial read on a pipe with time stamps: the gaps between
                the digits, the first digit after the name's line feed, the
                pause after the last digit, and the CPU time of the dial;
  flat cost     instructions per add-and-delete cycle at 20 and 200 cycles;
  terminal      instructions on a pseudo-terminal in a UTF-8 locale against
                the C locale: the start, and a view step on the seed book
                and on a book of 14 records in Chinese;
  large book    a view step and a delete on a book with 1 GiB past its
                table, against the same table alone: wall time and peak
                memory, and the delete's time against a cp and fsync of
                the same file; a same-length modify of that book with a
                second link (in place) against a dd of it onto itself; a
                delete of a book that is mostly a 1 GiB hole against a cp
                and fsync of it, and its allocated blocks before and after.

Needs: Linux, python3 (standard library only), valgrind and strace
(apt-get install valgrind strace). A figure whose tool is missing is
reported as not run. These are benchmarks, not tests: nothing here fails
a build, and the exit status is 0 whenever the figures could be taken.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# ---- constants --------------------------------------------------------------

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The program's texts and the data file's, readable; the build turns them
# into GBK, and so does load_texts().
TEXTS_SOURCES = (os.path.join(ROOT, "console", "texts.inc"), os.path.join(ROOT, "storage", "file_texts.inc"))

# Every measured run gets this environment and no other, so that the
# loader's work (which reads the environment) is the same everywhere.
ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}

START_INSTRUCTIONS_GOAL = 1.25  # times the floor
START_MEMORY_GOAL = 1.2        # times the floor
# Every ratio is the median of interleaved pairs, the spread printed with it:
# this many for work under a second, and for larger work.
PAIRS = 10
LARGE_PAIRS = 5
# On a terminal: a UTF-8 one against one in the C locale.
TERMINAL_START_GOAL = 1.5      # times the C locale's start
TERMINAL_VIEW_GOAL = 2.0       # times the C locale's view step
TERMINAL_VIEW_STEPS = 10
UTF8_LOCALE = "C.UTF-8"
# The starts measured: (what, whether a book is there already).
STARTS = (("usual start (a book there)", True), ("new directory", False))
# The sessions whose peak memory is measured: (what, a book there, the
# locale of a pseudo-terminal or None for pipes).
MEMORY_SESSIONS = (("usual start, C locale, pipes", True, None),
                   ("new directory, C locale, pipes", False, None),
                   ("usual start, %s terminal" % UTF8_LOCALE, True, UTF8_LOCALE))
VIEW_STEPS = 30
WRITES_PER_STEP_GOAL = 3
DIAL_GAP_MS = 500.0
DIAL_GAP_TOLERANCE_MS = 5.0
DIAL_FIRST_DIGIT_MS = 10.0
DIAL_CPU_MS = 5.0
DIAL_DIGITS = 11
FLAT_CYCLES = (20, 200)
FLAT_TOLERANCE = 0.10
STARTUP_WALL_RUNS = 100

# The large book: the small book's 14 records, then 1 GiB of record lines
# past the table, written out (no hole), so that every copy of it is real.
TAIL_BYTES = 1 << 30
LARGE_RECORDS = 14
LARGE_NAME = "联系人%02d"   # record k's name; a delete takes record 1's
LARGE_VIEW_RUNS = 51
LARGE_DELETE_RUNS = LARGE_PAIRS  # at most LARGE_RECORDS: each deletes the next name
LARGE_IN_PLACE_GOAL = 1.5    # times a dd conv=notrunc,fsync rewrite of the file in itself
LARGE_VIEW_GOAL = 1.1        # times the small book's
LARGE_DELETE_COPY_GOAL = 1.5  # times a cp and fsync of the same file
LARGE_DELETE_MEMORY_KB = 2048  # more than the small book's
COPY_BLOCK = 1 << 20          # how the large book is written
READ_BLOCK = 4096             # what a load reads at once

TIMEOUT_S = 60.0
SEED_NAME = "王小明"        # the second seed contact, dialed
CYCLE_NAME = "赵六"         # added and deleted by the flat-cost cycle
CYCLE_PHONE = "13900000004"
CYCLE_EMAIL = "zhaoliu@mail.com"
CYCLE_CATEGORY = "办公类"
# The add dialogue's entry columns: name at 0, phone at 9, e-mail at 25,
# category at 47 (the add column header shows them).
ENTRY_COLUMNS = (0, 9, 25, 47)

# The Chinese book of the terminal's view step: 14 office records, names of
# 8 Chinese characters (a compound surname and one given name), Chinese
# e-mail addresses.
CHINESE_SURNAMES = ("欧阳", "司马", "诸葛", "上官", "慕容", "东方", "皇甫",
                    "令狐", "公孙", "长孙", "宇文", "尉迟", "夏侯", "独孤")
CHINESE_GIVEN_NAME = "文华明远志强"
CHINESE_EMAIL = "%s@邮件.中国"
CHINESE_CATEGORY_OFFSET = 56  # where the view reads the category

# ptrace and personality, for the peak memory of exactly the measured
# program (not of the process that starts it).
PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACEEXIT = 0x40
PTRACE_O_EXITKILL = 0x100000
PTRACE_EVENT_EXIT = 6
ADDR_NO_RANDOMIZE = 0x0040000
PERSONA_QUERY = 0xffffffff


# ---- helpers: texts and sessions ----------------------------------------------

def gbk(text):
    return text.encode("gbk")


def load_texts():
    """The program's texts and the data file's by name, as the GBK bytes
    it prints and writes."""
    texts = {}
    pattern = re.compile(r'^TEXT\((\w+),\s*"(.*)"\)\s*$')
    for path in TEXTS_SOURCES:
        with open(path, encoding="utf-8") as source:
            for line in source:
                match = pattern.match(line)
                if match:
                    literal = match.group(2).encode("utf-8").decode("unicode_escape")
                    texts[match.group(1)] = gbk(literal.encode("latin-1").decode("utf-8"))
    return texts


def record_line(number, name, phone, email, category):
    """A record line of the data file (category in GBK bytes), its number
    column as the program writes it."""
    line = (" %-8d" % number).encode() + gbk(name).ljust(9) + phone.encode().ljust(16)
    return line + email.encode().ljust(22) + category + b"\n"


def entry_line(name, phone, email, category):
    """An add entry line laid out on the entry column header."""
    line = b""
    for offset, field in zip(ENTRY_COLUMNS, (name, phone, email, category)):
        line = line.ljust(offset, b" ") + gbk(field)
    return line + b"\n"


def cycle_input():
    """One add-and-delete cycle: add one contact under number 4, delete it."""
    add = b"2\n4 1\n" + entry_line(CYCLE_NAME, CYCLE_PHONE, CYCLE_EMAIL, CYCLE_CATEGORY) + b"0\n"
    delete = b"5\n" + gbk(CYCLE_NAME) + b"\n0\n"
    return add + delete


# Every session runs in a directory of its own under this one, removed at
# the end.
WORK = tempfile.TemporaryDirectory(prefix="phonebook-bench-")


def fresh_dir():
    return tempfile.mkdtemp(dir=WORK.name)


def run_batch(command, data, cwd):
    """Runs a command with all of its input at once; (stdout, stderr)."""
    done = subprocess.run(command, input=data, cwd=cwd, env=ENVIRONMENT,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_S * 10)
    return done.stdout, done.stderr


class Session:
    """The program on two pipes, driven a line at a time, every output
    chunk time stamped as it arrives."""

    def __init__(self, command, cwd, fixed_addresses=False):
        # The child inherits this process's persona, set around its start:
        # no preexec_fn, so Python starts it as it starts any other.
        persona = personality(PERSONA_QUERY)
        if fixed_addresses:
            personality(persona | ADDR_NO_RANDOMIZE)
        try:
            self.process = subprocess.Popen(command, cwd=cwd, env=ENVIRONMENT,
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL)
        finally:
            personality(persona)
        self.out = b""
        self.stamps = []  # (monotonic ns, offset in out) for every chunk

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()
        return time.monotonic_ns()

    def read_until(self, marker, start=0):
        """Reads until marker appears at or past start; its offset."""
        deadline = time.monotonic() + TIMEOUT_S
        fd = self.process.stdout.fileno()
        while True:
            found = self.out.find(marker, start)
            if found >= 0:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no %r in the output" % marker[:20])
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("output ended before %r" % marker[:20])
            self.stamps.append((time.monotonic_ns(), len(self.out)))
            self.out += chunk

    def arrival(self, offset):
        """Arrival time of the byte out[offset] (monotonic ns)."""
        return max(at for at, where in self.stamps if where <= offset)

    def byte_times(self, first, count):
        """Arrival time of each byte out[first:first+count]."""
        times = []
        for offset in range(first, first + count):
            stamp = None
            for at, where in self.stamps:
                if where <= offset:
                    stamp = at
            times.append(stamp)
        return times

    def close(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.stdout.read()
        self.process.wait(timeout=TIMEOUT_S)


def cpu_ns(pid):
    """Time the process has spent on a CPU, in nanoseconds."""
    with open("/proc/%d/schedstat" % pid) as stat:
        return int(stat.read().split()[0])


def wait_until_reading(pid):
    """Waits until the process sleeps in a read of its standard input."""
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        with open("/proc/%d/syscall" % pid) as call:
            fields = call.read().split()
        if len(fields) > 1 and fields[0] == "0" and int(fields[1], 16) == 0:
            return
        time.sleep(0.001)
    raise RuntimeError("the program never waited for input")


# ---- helpers: measurements ------------------------------------------------------

def start_dir(exe, existing):
    """A directory of its own for a session of exe: new, or, when
    `existing`, one where a "6, Enter" session of exe has left its book, as
    every start but the first finds it."""
    cwd = fresh_dir()
    if existing:
        run_batch([exe], b"6\n", cwd)
    return cwd


def instructions(exe, data, existing=False):
    """Instructions executed by exe on the given input (callgrind), in a
    new directory or in one with a book (start_dir)."""
    cwd = start_dir(exe, existing)
    out_file = os.path.join(cwd, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, exe]
    _, errors = run_batch(command, data, cwd)
    if os.path.exists(out_file):
        with open(out_file) as profile:
            for line in profile:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    said = [l for l in errors.decode(errors="replace").splitlines() if l.strip("=0123456789 ")]
    raise RuntimeError("valgrind gave no count: " + (said[-1].split("== ", 1)[-1] if said else "no message"))


def personality(persona):
    """Sets the execution domain of this process and what it starts from
    now on; PERSONA_QUERY only reads it. The one before."""
    return ctypes.CDLL(None).personality(ctypes.c_ulong(persona))


def peak_so_far_kb(pid):
    """VmHWM of a running (or exiting) process: its peak resident memory."""
    with open("/proc/%d/status" % pid) as proc_status:
        for line in proc_status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def cache_whole(path):
    """Reads the file whole, so that every page of it is in the page cache,
    as it is once an install has written it: the kernel maps only cached
    pages round a fault, so the peak memory then repeats whatever read the
    file before."""
    with open(path, "rb") as whole:
        while whole.read(COPY_BLOCK):
            pass


def peak_memory_kb(exe, data, existing=False, locale=None):
    """VmHWM of exe itself, read as it exits, on the given input, in a new
    directory or in one with a book (start_dir): on a pipe, or with a
    locale on a pseudo-terminal in that locale, the input typed ahead. The
    address space is not randomised, so the figure repeats from run to run."""
    import pty
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    cache_whole(exe)
    cwd = start_dir(exe, existing)
    env = dict(ENVIRONMENT, LC_ALL=locale) if locale else ENVIRONMENT
    if locale:
        write_end, read_end = pty.openpty()  # the program reads and writes the follower
        output = read_end
    else:
        read_end, write_end = os.pipe()
        output = os.open(os.devnull, os.O_WRONLY)
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(read_end, 0)
            os.dup2(output, 1)
            os.close(write_end)
            personality(ADDR_NO_RANDOMIZE)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execve(exe, [exe], env)
        finally:
            os._exit(127)
    os.close(read_end)
    if output != read_end:
        os.close(output)
    os.write(write_end, data)
    if not locale:
        os.close(write_end)  # a terminal's leader stays open: the echo and the screens fill it
    _, status = os.waitpid(pid, 0)  # stopped at the exec
    if not os.WIFSTOPPED(status):
        raise RuntimeError("could not start %s under ptrace" % exe)
    libc.ptrace(PTRACE_SETOPTIONS, pid, None,
                ctypes.c_void_p(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL))
    libc.ptrace(PTRACE_CONT, pid, None, None)
    peak = None
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        if status >> 16 == PTRACE_EVENT_EXIT:
            peak = peak_so_far_kb(pid)
            libc.ptrace(PTRACE_CONT, pid, None, None)
        else:
            stop = os.WSTOPSIG(status)
            passed = 0 if stop == signal.SIGTRAP else stop
            libc.ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(passed))
    if locale:
        os.close(write_end)
    if peak is None:
        raise RuntimeError("could not read the peak memory")
    return peak


def wall_ms(exe, data, runs):
    """Median wall time of a whole session, start to exit."""
    cwd = fresh_dir()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run_batch([exe], data, cwd)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def same_session(phonebook, floor):
    """True when the floor prints the same bytes and writes the same file
    as a "6, Enter" session of the phonebook."""
    outputs = []
    for exe in (phonebook, floor):
        cwd = fresh_dir()
        out, _ = run_batch([exe], b"6\n", cwd)
        with open(os.path.join(cwd, "a.txt"), "rb") as book:
            outputs.append((out, book.read()))
    return outputs[0] == outputs[1]


# ---- the benchmarks --------------------------------------------------------------

def bench_startup(phonebook, floor):
    rows = []
    if not same_session(phonebook, floor):
        rows.append(("start-up", "floor differs", "same bytes as the phonebook", "NOT RUN",
                     "the floor program no longer prints or writes what the phonebook does"))
        return rows
    # Every start but the first finds the book a start before it left and
    # replaces it: the usual start. The first finds a new directory.
    for where, existing in STARTS:
        rows.append(ratio_row("start-up instructions, %s" % where,
                              interleaved(lambda: instructions(phonebook, b"6\n", existing),
                                          lambda: instructions(floor, b"6\n", existing), PAIRS),
                              START_INSTRUCTIONS_GOAL, count, "floor"))
    for session, existing, locale in MEMORY_SESSIONS:
        rows.append(ratio_row("start-up peak memory, %s" % session,
                              interleaved(lambda: peak_memory_kb(phonebook, b"6\n", existing, locale),
                                          lambda: peak_memory_kb(floor, b"6\n", existing, locale), PAIRS),
                              START_MEMORY_GOAL, kilobytes, "floor"))
    # Every run but the first of each finds the book the one before left.
    program_ms = wall_ms(phonebook, b"6\n", STARTUP_WALL_RUNS)
    least_ms = wall_ms(floor, b"6\n", STARTUP_WALL_RUNS)
    rows.append(("start-up wall time, usual start", "%.2f ms, floor %.2f ms (median of %d)" % (program_ms, least_ms, STARTUP_WALL_RUNS),
                 "(for reading only)", "", ""))
    return rows


def parse_strace(log_path):
    """The traced calls of the program: (name, args text, result text)."""
    calls = []
    pattern = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
    with open(log_path, errors="replace") as log:
        for line in log:
            match = pattern.match(line)
            if match:
                calls.append(match.groups())
    return calls


def bench_syscalls(phonebook, texts):
    cwd = fresh_dir()
    log_path = os.path.join(cwd, "strace.log")
    session = Session(["strace", "-qq", "-o", log_path, "-s", "64", phonebook], cwd)
    at = 0
    for _ in range(VIEW_STEPS):
        at = session.read_until(texts["menu_prompt"], at) + 1
        session.send(b"1\n")
        at = session.read_until(texts["view_question"], at) + 1
        session.send(b"A\n")
        at = session.read_until(texts["continue_prompt"], at) + 1
        session.send(b"0\n")
    session.read_until(texts["menu_prompt"], at)
    session.send(b"6\n")
    session.close()

    calls = parse_strace(log_path)
    # The program's own part starts where it seeds the book: the lock on
    # the book's directory.
    main_start = next(i for i, c in enumerate(calls)
                      if c[0] == "openat" and ('"a.txt"' in c[1] or '"."' in c[1]))
    steps = [[]]
    for name, args, result in calls[main_start:]:
        if name == "openat" and '"a.txt", O_RDONLY' in args:
            steps.append([])  # every menu step loads the book once
        steps[-1].append((name, args, result))
    view_steps = steps[1:VIEW_STEPS + 1]
    writes = [sum(1 for n, a, _ in step if n == "write" and a.startswith("1,")) for step in view_steps]
    stdin_reads = [(a, r) for n, a, r in calls if n == "read" and a.startswith("0,")]
    asked = [int(a.rsplit(",", 1)[1]) for a, _ in stdin_reads]
    got = [int(r) for _, r in stdin_reads]
    # Every open of the book takes the book's own lock; the seeding opens
    # its directory to work in, and again to list it for leftovers. In the fresh directory
    # the seeding writes its book straight into the empty a.txt it made.
    opens = [a.split('"')[1] for n, a, _ in calls[main_start:] if n in ("openat", "open")]
    book_opens = opens.count("a.txt")
    directory_opens = opens.count(".")
    new_books = [o for o in opens if re.fullmatch(r"a\.txt\.rewrite-\w{6}", o)]
    others = sorted(set(o for o in opens if o not in ("a.txt", ".") and o not in new_books))
    opens_expected = (book_opens == VIEW_STEPS + 2 and directory_opens == 2
                      and not new_books and not others)
    counts = {}
    for name, _, _ in calls:
        counts[name] = counts.get(name, 0) + 1

    # The same script on the pipe at once: the program never waits, so it
    # should take it all in one read and write only when it ends.
    batch_dir = fresh_dir()
    batch_log = os.path.join(batch_dir, "strace.log")
    script = (b"1\nA\n0\n" * VIEW_STEPS) + b"6\n"
    run_batch(["strace", "-qq", "-o", batch_log, "-e", "trace=read,write", phonebook], script, batch_dir)
    batch = parse_strace(batch_log)
    batch_reads = sum(1 for n, a, _ in batch if n == "read" and a.startswith("0,"))
    batch_writes = sum(1 for n, a, _ in batch if n == "write" and a.startswith("1,"))

    rows = [
        ("writes to stdout per view step", "max %d, mean %.2f over %d steps" % (max(writes), statistics.mean(writes), len(writes)),
         "<= %d" % WRITES_PER_STEP_GOAL, verdict(max(writes) <= WRITES_PER_STEP_GOAL), ""),
        ("stdin reads", "%d reads, each asking %d-%d bytes, getting %d-%d" % (len(asked), min(asked), max(asked), min(got), max(got)),
         "in blocks, not byte by byte", verdict(min(asked) > 1),
         "the whole script at once: %d read(s) of stdin, %d write(s) to stdout" % (batch_reads, batch_writes)),
        ("file opens after start", "a.txt %d times (%d steps, the seeding and the last load), the directory %d, a new book %d%s"
         % (book_opens, VIEW_STEPS, directory_opens, len(new_books),
            ", others: " + " ".join(others) if others else ", nothing else"),
         "only what the operations need", verdict(opens_expected),
         "the directory: the seeding works in it and lists it for leftovers; a new book: none, the seeding"
         " writes into the empty a.txt it made"),
    ]
    summary = ", ".join("%s %d" % (n, c) for n, c in sorted(counts.items(), key=lambda item: -item[1]))
    return rows, summary


def bench_dial(phonebook, texts):
    cwd = fresh_dir()
    session = Session([phonebook], cwd)
    at = session.read_until(texts["menu_prompt"]) + 1
    session.send(b"3\n")
    prompt = texts["dial_prompt"] + b"\n"
    at = session.read_until(prompt, at) + len(prompt)
    pid = session.process.pid
    wait_until_reading(pid)
    cpu_before = cpu_ns(pid)
    line_feed_at = session.send(gbk(SEED_NAME) + b"\n")
    end = session.read_until(texts["continue_prompt"], at)
    wait_until_reading(pid)
    cpu_after = cpu_ns(pid)
    session.send(b"x\n")
    session.close()

    digits = session.out[at:end]
    times = session.byte_times(at, len(digits))
    prompt_times = session.byte_times(end, 1)
    if len(digits) != DIAL_DIGITS or not digits.isdigit():
        return [("dial", "dialed %r" % digits, "%d digits" % DIAL_DIGITS, "MISSED", "")]
    gaps = [(b - a) / 1e6 for a, b in zip(times, times[1:])]
    worst = max(abs(g - DIAL_GAP_MS) for g in gaps)
    first = (times[0] - line_feed_at) / 1e6
    last_pause = (prompt_times[0] - times[-1]) / 1e6
    cpu = (cpu_after - cpu_before) / 1e6
    return [
        ("dial gaps between digits", "%.1f-%.1f ms, worst %.2f ms off" % (min(gaps), max(gaps), worst),
         "%.0f ms +- %.0f ms" % (DIAL_GAP_MS, DIAL_GAP_TOLERANCE_MS), verdict(worst <= DIAL_GAP_TOLERANCE_MS), ""),
        ("dial first digit after line feed", "%.2f ms" % first,
         "<= %.0f ms" % DIAL_FIRST_DIGIT_MS, verdict(first <= DIAL_FIRST_DIGIT_MS), ""),
        ("dial pause after last digit", "%.1f ms" % last_pause,
         "kept (%.0f ms +- %.0f)" % (DIAL_GAP_MS, DIAL_GAP_TOLERANCE_MS),
         verdict(abs(last_pause - DIAL_GAP_MS) <= DIAL_GAP_TOLERANCE_MS), ""),
        ("dial CPU time", "%.3f ms" % cpu, "< %.0f ms" % DIAL_CPU_MS, verdict(cpu < DIAL_CPU_MS), ""),
    ]


def cycles_work(phonebook, texts):
    """True when a cycle really adds and deletes the contact."""
    cwd = fresh_dir()
    out, _ = run_batch([phonebook], cycle_input() * 2 + b"6\n", cwd)
    with open(os.path.join(cwd, "a.txt"), "rb") as book:
        back_to_seed = len(book.read().splitlines()) == 5
    return out.count(texts["add_done"]) == 2 and out.count(texts["delete_done"]) == 2 and back_to_seed


def bench_flat(phonebook, texts):
    if not cycles_work(phonebook, texts):
        return [("flat cost per add-and-delete", "not run", "within %d%%" % (FLAT_TOLERANCE * 100),
                 "NOT RUN", "adding or deleting does not work in this build")]
    base = instructions(phonebook, b"6\n")
    per_cycle = []
    for cycles in FLAT_CYCLES:
        total = instructions(phonebook, cycle_input() * cycles + b"6\n")
        per_cycle.append((total - base) / cycles)
    spread = abs(per_cycle[1] - per_cycle[0]) / per_cycle[0]
    shown = ", ".join("%s at %d" % (f"{round(p):,}", c) for p, c in zip(per_cycle, FLAT_CYCLES))
    return [("flat cost per add-and-delete", "%s (%+.1f%%)" % (shown, 100 * (per_cycle[1] - per_cycle[0]) / per_cycle[0]),
             "within %d%%" % (FLAT_TOLERANCE * 100), verdict(spread <= FLAT_TOLERANCE), "")]


# ---- on a terminal -----------------------------------------------------------------

def terminal_instructions(phonebook, texts, locale, data, book=None):
    """Instructions of a whole session on a pseudo-terminal in the given
    locale, and what reached the terminal. Once the first menu is shown
    (the start has written its seed book and waits for the choice), `book`
    (bytes, or None for the seed book) is put in place as a.txt, and the
    input is typed, all of it ahead of the program."""
    import pty
    cwd = fresh_dir()
    out_file = os.path.join(cwd, "callgrind.out")
    leader, follower = pty.openpty()
    env = dict(ENVIRONMENT, LC_ALL=locale)
    prompt = texts["menu_prompt"]
    if locale != "C":
        prompt = prompt.decode("gbk").encode("utf-8")
    process = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, phonebook],
                               stdin=follower, stdout=follower, stderr=subprocess.DEVNULL, cwd=cwd, env=env)
    os.close(follower)
    shown = b""
    typed = False
    try:
        while True:
            if not typed and prompt in shown:
                if book is not None:
                    placed = os.path.join(cwd, "book.txt")
                    with open(placed, "wb") as new_book:
                        new_book.write(book)
                    os.rename(placed, os.path.join(cwd, "a.txt"))
                os.write(leader, data)
                typed = True
            ready, _, _ = select.select([leader], [], [], TIMEOUT_S)
            if not ready:
                raise RuntimeError("the session on a terminal stopped answering")
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal is gone with the program
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(leader)
        process.wait(timeout=TIMEOUT_S)
    if not typed:
        raise RuntimeError("the %s terminal did not show the menu" % locale)
    with open(out_file) as profile:
        for line in profile:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1]), shown
    raise RuntimeError("valgrind gave no count on the terminal")


def chinese_book(texts):
    """The Chinese book: banner, header and LARGE_RECORDS office records,
    each with a name of 8 Chinese characters (it runs over the phone
    column) and a Chinese e-mail address; every line is still 63 bytes,
    its category where the view reads it."""
    lines = []
    for k, surname in enumerate(CHINESE_SURNAMES, 1):
        name = gbk(surname + CHINESE_GIVEN_NAME)
        email = gbk(CHINESE_EMAIL % surname)
        line = (" %-8d" % k).encode() + name + ("139%08d" % k).encode()
        lines.append(line + email.ljust(CHINESE_CATEGORY_OFFSET - len(line)) + texts["category_office"] + b"\n")
    return texts["banner_line"] + texts["header_line"] + b"".join(lines)


def bench_terminal(phonebook, texts):
    view = b"1\nA\n0\n" * TERMINAL_VIEW_STEPS + b"6\n"
    menu_utf8 = texts["menu_prompt"].decode("gbk").encode("utf-8")
    _, shown = terminal_instructions(phonebook, texts, UTF8_LOCALE, b"6\n")
    if menu_utf8 not in shown:
        return [("terminal", "not run", "", "NOT RUN", "the %s terminal did not get the menu in UTF-8" % UTF8_LOCALE)]
    chinese = chinese_book(texts)
    listed = gbk(CHINESE_SURNAMES[-1] + CHINESE_GIVEN_NAME).decode("gbk").encode("utf-8")
    if terminal_instructions(phonebook, texts, UTF8_LOCALE, b"1\nA\n0\n6\n", chinese)[1].count(listed) != 1:
        return [("terminal", "not run", "", "NOT RUN", "the view of A did not list the Chinese book's last record")]

    def start(locale):
        return terminal_instructions(phonebook, texts, locale, b"6\n")[0]

    def view_step(locale, book):
        steps = terminal_instructions(phonebook, texts, locale, view, book)[0]
        bare = terminal_instructions(phonebook, texts, locale, b"6\n", book)[0]
        return (steps - bare) / TERMINAL_VIEW_STEPS

    how = ("(a session of %d view steps less a bare one) / %d, on a pseudo-terminal, LC_ALL=%s against LC_ALL=C"
           % (TERMINAL_VIEW_STEPS, TERMINAL_VIEW_STEPS, UTF8_LOCALE))
    rows = [ratio_row("terminal: start-up instructions, UTF-8", interleaved(lambda: start(UTF8_LOCALE), lambda: start("C"), PAIRS),
                      TERMINAL_START_GOAL, count, "C locale")]
    for what, book in (("the seed book", None), ("the Chinese book", chinese)):
        rows.append(ratio_row("terminal: instructions per view step, UTF-8, %s" % what,
                              interleaved(lambda: view_step(UTF8_LOCALE, book), lambda: view_step("C", book), PAIRS),
                              TERMINAL_VIEW_GOAL, count, "C locale", how))
    return rows


# ---- the large book ----------------------------------------------------------------

def large_record(texts, k, email="contact%02d@mail.com"):
    """Record k of the small book (every record line is 63 bytes)."""
    return record_line(k, LARGE_NAME % k, "139%08d" % k, email % k, texts["category_office"])


def table_head(texts):
    """The small book: banner, header and LARGE_RECORDS office records."""
    return texts["banner_line"] + texts["header_line"] + b"".join(
        large_record(texts, k) for k in range(1, LARGE_RECORDS + 1))


def past_line(texts):
    """The record line repeated past the table."""
    return record_line(LARGE_RECORDS + 1, "表外", "13800000000", "past@mail.com", texts["category_office"])


def write_sparse(directory, texts):
    """The small book, then a hole of TAIL_BYTES, then a block of record
    lines: a book that is mostly hole."""
    path = os.path.join(directory, "sparse.txt")
    line = past_line(texts)
    with open(path, "wb") as book:
        book.write(table_head(texts))
        book.seek(TAIL_BYTES, os.SEEK_CUR)
        book.write(line * (COPY_BLOCK // len(line)))
        book.flush()
        os.fsync(book.fileno())
    return path


def allocated(path):
    """The bytes of disk a file holds (its allocated blocks)."""
    return os.stat(path).st_blocks * 512


def dd_ms(path):
    """Wall time of a dd of the file onto itself, in place and synced: the
    floor of a rewrite in place."""
    start = time.monotonic_ns()
    subprocess.run(["dd", "if=" + path, "of=" + path, "bs=1M", "conv=notrunc,fsync", "status=none"],
                   env=ENVIRONMENT, check=True, timeout=TIMEOUT_S * 10)
    done = time.monotonic_ns()
    os.sync()
    return (done - start) / 1e6


def write_books(directory, texts):
    """The books of the large-book figures, as paths: `small` (banner,
    header and 14 office records, so that a view of A lists each), `block`
    (the same with a tail of one read block past the table) and `large`
    (the same with TAIL_BYTES of record lines past the table, written out
    and synced, no hole)."""
    office = texts["category_office"]
    head = table_head(texts)
    line = past_line(texts)
    per_block = COPY_BLOCK // len(line)
    books = {}
    for name, tail_lines in (("small", 0), ("block", -(-READ_BLOCK // len(line))),
                             ("large", -(-TAIL_BYTES // len(line)))):
        books[name] = os.path.join(directory, name + ".txt")
        with open(books[name], "wb") as book:
            book.write(head)
            while tail_lines:
                lines = min(tail_lines, per_block)
                book.write(line * lines)
                tail_lines -= lines
            book.flush()
            os.fsync(book.fileno())
    return books


class Step:
    """One menu step on a book: its wall time from sending its input (the
    choice and its answers) to the last byte of the continue prompt, the
    process's CPU time in it, its peak resident memory by then (the start
    included) and what the step printed."""

    def __init__(self, phonebook, texts, cwd, book, data):
        """`book` is a path, renamed to a.txt once the start has seeded and
        the program waits for its choice, and back after the session; None
        is the seed book the start writes."""
        target = os.path.join(cwd, "a.txt")
        prompt = texts["continue_prompt"]
        cache_whole(phonebook)
        session = Session([phonebook], cwd, fixed_addresses=True)
        pid = session.process.pid
        placed = False
        try:
            at = session.read_until(texts["menu_prompt"]) + len(texts["menu_prompt"])
            wait_until_reading(pid)
            if book:
                os.rename(book, target)
                placed = True
            cpu_before = cpu_ns(pid)
            sent = session.send(data)
            end = session.read_until(prompt, at) + len(prompt)
            self.wall_ms = (session.arrival(end - 1) - sent) / 1e6
            wait_until_reading(pid)
            self.cpu_ms = (cpu_ns(pid) - cpu_before) / 1e6
            self.peak_kb = peak_so_far_kb(pid)
            session.send(b"x\n")
        finally:
            session.close()
            if placed:
                os.rename(target, book)
        self.out = session.out[at:end]


def copy_ms(source, directory, blocks=None):
    """Wall time of a plain cp of source, then an fsync of the copy; and of
    removing the copy after that. The copy's allocated bytes are added to
    `blocks` when given."""
    copy = os.path.join(directory, "copy.txt")
    start = time.monotonic_ns()
    subprocess.run(["cp", source, copy], env=ENVIRONMENT, check=True, timeout=TIMEOUT_S * 10)
    fd = os.open(copy, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    copied = time.monotonic_ns()
    if blocks is not None:
        blocks.append(allocated(copy))
    os.remove(copy)
    removed = time.monotonic_ns()
    os.sync()
    return (copied - start) / 1e6, (removed - copied) / 1e6


def tail_of(path, length):
    """The file's size and its last `length` bytes."""
    with open(path, "rb") as book:
        size = book.seek(0, os.SEEK_END)
        book.seek(size - length)
        return size, book.read()


def bench_large(phonebook, texts):
    directory = fresh_dir()
    free = shutil.disk_usage(directory).free
    needed = 4 * TAIL_BYTES  # the large book, the delete's new book, cp's copy, and room
    if free < needed:
        return [("large book", "not run", "", "NOT RUN",
                 "needs %d MiB free in %s, has %d" % (needed >> 20, directory, free >> 20))]
    try:
        return measure_large(phonebook, texts, directory)
    finally:
        shutil.rmtree(directory)


def median(steps, what):
    return statistics.median(getattr(step, what) for step in steps)


# ---- pairs and their verdicts --------------------------------------------------------

def interleaved(measure, against, pairs):
    """`pairs` pairs of (measure(), against()), the one or the other first in
    turn, so that neither gains by the order or by a drift of the machine."""
    taken = []
    for k in range(pairs):
        if k % 2:
            b = against()
            a = measure()
        else:
            a = measure()
            b = against()
        taken.append((a, b))
    return taken


def spread_verdict(ratios, goal):
    """met or MISSED only when the whole spread is on one side of the goal."""
    if max(ratios) <= goal:
        return "met"
    if min(ratios) > goal:
        return "MISSED"
    return "undecided"


def ratio_row(what, taken, goal, unit_format, against_name, detail=""):
    """A row for the ratios of interleaved pairs: the medians of both sides,
    the median ratio and its spread."""
    ratios = [a / b for a, b in taken]
    a = statistics.median(x for x, _ in taken)
    b = statistics.median(y for _, y in taken)
    measured = "%s = %.3fx %s %s (median of %d pairs, %.3f-%.3f)" % (
        unit_format(a), statistics.median(ratios), against_name, unit_format(b), len(ratios), min(ratios), max(ratios))
    return (what, measured, "<= %gx %s" % (goal, against_name), spread_verdict(ratios, goal), detail)


def count(n):
    return f"{round(n):,}"


def kilobytes(n):
    return "%d KB" % n


def milliseconds(n):
    return "%.3f ms" % n if n < 10 else "%.0f ms" % n


def measure_large(phonebook, texts, directory):
    books = write_books(directory, texts)
    listed = gbk(LARGE_NAME % LARGE_RECORDS)
    views = {"small": [], "block": [], "large": [], None: []}
    for _ in range(LARGE_VIEW_RUNS):  # interleaved, so that the machine's load falls on each
        for name, steps in views.items():
            step = Step(phonebook, texts, directory, books.get(name), b"1\nA\n")
            if name and not (step.out.startswith(b"%d" % LARGE_RECORDS) and listed in step.out):
                raise RuntimeError("the view of the %s book did not list its %d records" % (name, LARGE_RECORDS))
            steps.append(step)

    record = len(record_line(1, LARGE_NAME % 1, "", "", texts["category_office"]))
    large = books["large"]
    # Before the deletes, which take record 1 away.
    in_place = measure_in_place(phonebook, texts, directory, large)
    copies, removals = [], []
    deletes = {"small": [], "large": [], None: []}
    for run in range(1, LARGE_DELETE_RUNS + 1):
        os.sync()
        # Every delete takes record 1, and the next load takes in the first
        # line past the table: the next run deletes the next name. The
        # copy goes first in every other run, so neither gains by order.
        size, last = tail_of(large, record)
        if run % 2:
            copied, removed = copy_ms(large, directory)
        step = Step(phonebook, texts, directory, large, b"5\n" + gbk(LARGE_NAME % run) + b"\n")
        os.sync()
        if not run % 2:
            copied, removed = copy_ms(large, directory)
        if texts["delete_done"] not in step.out or tail_of(large, record) != (size - record, last):
            raise RuntimeError("the delete on the large book did not delete one record and keep the rest")
        deletes["large"].append(step)
        copies.append(copied)
        removals.append(removed)
        fresh = os.path.join(directory, "fresh.txt")
        shutil.copyfile(books["small"], fresh)
        deletes["small"].append(Step(phonebook, texts, directory, fresh, b"5\n" + gbk(LARGE_NAME % 1) + b"\n"))
        os.remove(fresh)
        deletes[None].append(Step(phonebook, texts, directory, None, b"5\n" + gbk(SEED_NAME) + b"\n"))

    sparse = measure_sparse(phonebook, texts, directory)
    delete_memory = median(deletes["large"], "peak_kb") - median(deletes["small"], "peak_kb")
    memory_spread = [d.peak_kb - s.peak_kb for d, s in zip(deletes["large"], deletes["small"])]
    return [
        ratio_row("view step, 1 GiB tail: time",
                  [(big.wall_ms, small.wall_ms) for big, small in zip(views["large"], views["small"])],
                  LARGE_VIEW_GOAL, milliseconds, "the table alone",
                  "CPU time %.3f ms, the table alone %.3f ms; a tail of %d bytes: %.3f ms, CPU %.3f ms; the seed book: %.3f ms"
                  % (median(views["large"], "cpu_ms"), median(views["small"], "cpu_ms"),
                     os.path.getsize(books["block"]) - os.path.getsize(books["small"]),
                     median(views["block"], "wall_ms"), median(views["block"], "cpu_ms"), median(views[None], "wall_ms"))),
        ratio_row("view step, 1 GiB tail: peak memory",
                  [(big.peak_kb, small.peak_kb) for big, small in zip(views["large"], views["small"])],
                  LARGE_VIEW_GOAL, kilobytes, "the table alone",
                  "a tail of one read block: %d KB; the seed book: %d KB" % (median(views["block"], "peak_kb"), median(views[None], "peak_kb"))),
        ratio_row("delete, 1 GiB tail (rename): time",
                  [(step.wall_ms, copied) for step, copied in zip(deletes["large"], copies)],
                  LARGE_DELETE_COPY_GOAL, milliseconds, "cp+fsync",
                  "removing cp's copy after it: %.0f ms; the table alone %.2f ms, the seed book %.2f ms"
                  % (statistics.median(removals), median(deletes["small"], "wall_ms"), median(deletes[None], "wall_ms"))),
        ("delete, 1 GiB tail: peak memory",
         "%d KB = the table alone's %d KB %+d KB (median of %d pairs, %+d to %+d)"
         % (median(deletes["large"], "peak_kb"), median(deletes["small"], "peak_kb"), delete_memory,
            len(memory_spread), min(memory_spread), max(memory_spread)),
         "<= the table alone + %d KB" % LARGE_DELETE_MEMORY_KB,
         spread_verdict(memory_spread, LARGE_DELETE_MEMORY_KB), "the seed book: %d KB" % median(deletes[None], "peak_kb")),
        in_place,
        sparse,
    ]


def measure_in_place(phonebook, texts, directory, large):
    """A same-length modify of record 1 on the large book with a second
    link, so rewritten in place, against a dd of the file onto itself."""
    link = large + ".link"
    os.link(large, link)
    record = len(large_record(texts, 1))
    before = allocated(large)
    taken = []
    try:
        for run in range(LARGE_PAIRS):
            email = "changed%02d@mail.com" if run % 2 == 0 else "contact%02d@mail.com"
            line = large_record(texts, 1, email)
            size, last = tail_of(large, record)
            if run % 2:
                floor_ms = dd_ms(large)
            os.sync()
            step = Step(phonebook, texts, directory, large, b"4\n" + gbk(LARGE_NAME % 1) + b"\n" + line)
            os.sync()
            if not run % 2:
                floor_ms = dd_ms(large)
            with open(large, "rb") as book:
                changed = line in book.read(len(table_head(texts)))
            if texts["modify_done"] not in step.out or not changed or tail_of(large, record) != (size, last):
                raise RuntimeError("the modify in place did not change record 1 alone")
            if os.stat(large).st_nlink != 2:
                raise RuntimeError("the modify took the large book's second link away")
            taken.append((step.wall_ms, floor_ms))
    finally:
        os.remove(link)
    return ratio_row("modify in place (second link), 1 GiB tail: time", taken, LARGE_IN_PLACE_GOAL, milliseconds,
                     "dd conv=notrunc,fsync",
                     "the same-length modify writes the head alone; allocated %d MiB before, %d MiB after"
                     % (before >> 20, allocated(large) >> 20))


def measure_sparse(phonebook, texts, directory):
    """Deletes on a book that is mostly a hole, replaced by rename, against
    a cp (which keeps holes) and fsync of it."""
    sparse = write_sparse(directory, texts)
    record = len(large_record(texts, 1))
    before = allocated(sparse)
    taken = []
    copy_blocks = []
    for run in range(1, LARGE_PAIRS + 1):
        size, last = tail_of(sparse, record)
        if run % 2:
            copied, _ = copy_ms(sparse, directory, copy_blocks)
        step = Step(phonebook, texts, directory, sparse, b"5\n" + gbk(LARGE_NAME % run) + b"\n")
        os.sync()
        if not run % 2:
            copied, _ = copy_ms(sparse, directory, copy_blocks)
        if texts["delete_done"] not in step.out or tail_of(sparse, record) != (size - record, last):
            raise RuntimeError("the delete on the sparse book did not delete one record and keep the rest")
        taken.append((step.wall_ms, copied))
    after = allocated(sparse)
    os.remove(sparse)
    return ratio_row("delete, sparse book (1 GiB hole, rename): time", taken, LARGE_DELETE_COPY_GOAL, milliseconds,
                     "cp+fsync",
                     "%d MiB long; allocated %d KB before, %d KB after %d deletes; cp's copy %d KB"
                     % ((size + record) >> 20, before >> 10, after >> 10, LARGE_PAIRS, statistics.median(copy_blocks) >> 10))


# ---- the table ------------------------------------------------------------------------

def verdict(met):
    return "met" if met else "MISSED"


def not_run(what, tool):
    return [(what, "not run", "", "NOT RUN", "needs %s: apt-get install %s" % (tool, tool))]


def print_table(rows):
    headers = ("benchmark", "measured", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(4)]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, headers))
    print(line.rstrip())
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print("  ".join("%-*s" % (w, c) for w, c in zip(widths, row[:4])).rstrip())
        if row[4]:
            print("    " + row[4])


def build_name(build):
    """"default", with the build type its cache names, if it names one."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_BUILD_TYPE:") and line.split("=", 1)[1].strip():
                return "default, %s" % line.split("=", 1)[1].strip()
    return "default"


def main():
    arguments = sys.argv[1:]
    first = arguments.pop(0) if arguments and "=" not in arguments[0] else os.path.join(ROOT, "build")
    # (name, directory): the build given first, then every NAME=DIR.
    builds = [("default", first)] + [tuple(a.split("=", 1)) for a in arguments if "=" in a]
    builds = [(name, os.path.abspath(build)) for name, build in builds]
    builds[0] = (build_name(builds[0][1]), builds[0][1])
    chosen = [a for a in arguments if "=" not in a]
    for _, build in builds:
        for exe in (os.path.join(build, "phonebook"), os.path.join(build, "bench", "phonebook_floor")):
            if not os.access(exe, os.X_OK):
                print("bench: %s is not built (run make bench)" % exe)
                return 1
    texts = load_texts()

    summary = []

    def syscalls(phonebook, _):
        syscall_rows, text = bench_syscalls(phonebook, texts)
        summary.append(text)
        return syscall_rows

    # (name on the command line, what, the tool it needs, every build or
    # the first alone, the benchmark on a program and its floor)
    benchmarks = [
        ("startup", "start-up", "valgrind", True, bench_startup),
        ("syscalls", "system calls", "strace", False, syscalls),
        ("dial", "dial cadence", None, False, lambda phonebook, _: bench_dial(phonebook, texts)),
        ("flat", "flat cost", "valgrind", False, lambda phonebook, _: bench_flat(phonebook, texts)),
        ("terminal", "on a terminal", "valgrind", True, lambda phonebook, _: bench_terminal(phonebook, texts)),
        ("large", "large book", None, False, lambda phonebook, _: bench_large(phonebook, texts)),
    ]
    names = [b[0] for b in benchmarks]
    chosen = chosen or names
    unknown = set(chosen) - set(names)
    if unknown:
        print("bench: no benchmark %s (there are: %s)" % (", ".join(sorted(unknown)), " ".join(names)))
        return 1
    rows = []
    for name, what, tool, every_build, bench in benchmarks:
        if name not in chosen:
            continue
        for label, build in builds if every_build else builds[:1]:
            shown = "%s [%s]" % (what, label) if len(builds) > 1 else what
            if tool and shutil.which(tool) is None:
                rows += not_run(shown, tool)
                continue
            try:
                taken = bench(os.path.join(build, "phonebook"), os.path.join(build, "bench", "phonebook_floor"))
            except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
                taken = [(what, "not run", "", "NOT RUN", str(failure))]
            if len(builds) > 1:
                taken = [("%s [%s]" % (row[0], label),) + tuple(row[1:]) for row in taken]
            rows += taken

    print_table(rows)
    for text in summary:
        print("\nsystem calls of the %d-step view session: %s" % (VIEW_STEPS, text))
    WORK.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
