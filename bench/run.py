#!/usr/bin/env python3
"""The phonebook's benchmarks: what it costs beyond the unavoidable.

Usage: python3 bench/run.py [BUILD_DIR [BENCHMARK...]]   (make bench runs them all)

Five figures, each printed with its goal (BENCHMARK names one: startup,
syscalls, dial, flat, large):
  start-up      a "6, Enter" session against the floor program: instructions
                (valgrind --tool=callgrind) and peak resident memory;
  system calls  strace on a scripted session of 30 view steps: writes to
                standard output per step, how standard input is read, and
                which files are opened;
  dial cadence  the dial read on a pipe with time stamps: the gaps between
                the digits, the first digit after the name's line feed, the
                pause after the last digit, and the CPU time of the dial;
  flat cost     instructions per add-and-delete cycle at 20 and 200 cycles;
  large book    a view step and a delete on a book with 1 GiB past its
                table, against the same table alone: wall time and peak
                memory, and the delete's time against a cp and fsync of
                the same file.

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
START_MEMORY_GOAL = 1.1        # times the floor
MEMORY_RUNS = 5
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
LARGE_DELETE_RUNS = 5        # at most LARGE_RECORDS: each deletes the next name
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

def instructions(exe, data):
    """Instructions executed by exe on the given input (callgrind)."""
    cwd = fresh_dir()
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


def peak_memory_kb(exe, data):
    """VmHWM of exe itself, read as it exits, on the given input. The
    address space is not randomised, so the figure repeats from run to run."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    cwd = fresh_dir()
    read_end, write_end = os.pipe()
    null = os.open(os.devnull, os.O_WRONLY)
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(read_end, 0)
            os.dup2(null, 1)
            os.close(write_end)
            personality(ADDR_NO_RANDOMIZE)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execve(exe, [exe], ENVIRONMENT)
        finally:
            os._exit(127)
    os.close(read_end)
    os.close(null)
    os.write(write_end, data)
    os.close(write_end)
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
    program = instructions(phonebook, b"6\n")
    least = instructions(floor, b"6\n")
    ratio = program / least
    rows.append(("start-up instructions", "%s = %.2fx floor %s" % (f"{program:,}", ratio, f"{least:,}"),
                 "<= %gx floor" % START_INSTRUCTIONS_GOAL, verdict(ratio <= START_INSTRUCTIONS_GOAL), ""))
    program_kb = statistics.median(peak_memory_kb(phonebook, b"6\n") for _ in range(MEMORY_RUNS))
    least_kb = statistics.median(peak_memory_kb(floor, b"6\n") for _ in range(MEMORY_RUNS))
    ratio = program_kb / least_kb
    rows.append(("start-up peak memory", "%d KB = %.2fx floor %d KB" % (program_kb, ratio, least_kb),
                 "<= %.1fx floor" % START_MEMORY_GOAL, verdict(ratio <= START_MEMORY_GOAL), ""))
    program_ms = wall_ms(phonebook, b"6\n", STARTUP_WALL_RUNS)
    least_ms = wall_ms(floor, b"6\n", STARTUP_WALL_RUNS)
    rows.append(("start-up wall time", "%.2f ms, floor %.2f ms (median of %d)" % (program_ms, least_ms, STARTUP_WALL_RUNS),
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
    # Every open of the book is under the lock on its directory (whose
    # descriptor the seeding also lists for leftovers), and the seeding
    # writes its book under a new name, renamed over a.txt.
    opens = [a.split('"')[1] for n, a, _ in calls[main_start:] if n in ("openat", "open")]
    book_opens = opens.count("a.txt")
    directory_opens = opens.count(".")
    new_books = [o for o in opens if re.fullmatch(r"a\.txt\.rewrite-\w{6}", o)]
    others = sorted(set(o for o in opens if o not in ("a.txt", ".") and o not in new_books))
    opens_expected = (book_opens == VIEW_STEPS + 2 and directory_opens == book_opens
                      and len(new_books) == 1 and not others)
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
         "the directory: its lock for each open of a.txt (the seeding lists it for leftovers);"
         " the new book: the seeding's, renamed over a.txt"),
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


# ---- the large book ----------------------------------------------------------------

def write_books(directory, texts):
    """The books of the large-book figures, as paths: `small` (banner,
    header and 14 office records, so that a view of A lists each), `block`
    (the same with a tail of one read block past the table) and `large`
    (the same with TAIL_BYTES of record lines past the table, written out
    and synced, no hole)."""
    office = texts["category_office"]
    head = texts["banner_line"] + texts["header_line"] + b"".join(
        record_line(k, LARGE_NAME % k, "139%08d" % k, "contact%02d@mail.com" % k, office)
        for k in range(1, LARGE_RECORDS + 1))
    line = record_line(LARGE_RECORDS + 1, "表外", "13800000000", "past@mail.com", office)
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


def copy_ms(source, directory):
    """Wall time of a plain cp of source, then an fsync of the copy; and of
    removing the copy after that."""
    copy = os.path.join(directory, "copy.txt")
    start = time.monotonic_ns()
    subprocess.run(["cp", source, copy], env=ENVIRONMENT, check=True, timeout=TIMEOUT_S * 10)
    fd = os.open(copy, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    copied = time.monotonic_ns()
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

    view_time = median(views["large"], "wall_ms") / median(views["small"], "wall_ms")
    view_memory = median(views["large"], "peak_kb") / median(views["small"], "peak_kb")
    copy = statistics.median(copies)
    delete_time = median(deletes["large"], "wall_ms") / copy
    delete_memory = median(deletes["large"], "peak_kb") - median(deletes["small"], "peak_kb")
    wall = [step.wall_ms for step in deletes["large"]]
    return [
        ("view step, 1 GiB tail: time",
         "%.3f ms = %.2fx small %.3f ms (medians of %d)" % (median(views["large"], "wall_ms"), view_time,
                                                            median(views["small"], "wall_ms"), LARGE_VIEW_RUNS),
         "<= %gx small" % LARGE_VIEW_GOAL, verdict(view_time <= LARGE_VIEW_GOAL),
         "CPU time %.3f ms, small %.3f ms; a tail of %d bytes: %.3f ms, CPU %.3f ms; the seed book: %.3f ms"
         % (median(views["large"], "cpu_ms"), median(views["small"], "cpu_ms"),
            os.path.getsize(books["block"]) - os.path.getsize(books["small"]),
            median(views["block"], "wall_ms"), median(views["block"], "cpu_ms"), median(views[None], "wall_ms"))),
        ("view step, 1 GiB tail: peak memory",
         "%d KB = %.3fx small %d KB" % (median(views["large"], "peak_kb"), view_memory, median(views["small"], "peak_kb")),
         "<= %gx small" % LARGE_VIEW_GOAL, verdict(view_memory <= LARGE_VIEW_GOAL),
         "a tail of one read block: %d KB; the seed book: %d KB" % (median(views["block"], "peak_kb"), median(views[None], "peak_kb"))),
        ("delete, 1 GiB tail: time",
         "%.0f ms = %.2fx cp+fsync %.0f ms (medians of %d)" % (median(deletes["large"], "wall_ms"), delete_time,
                                                              copy, LARGE_DELETE_RUNS),
         "<= %gx cp+fsync" % LARGE_DELETE_COPY_GOAL, verdict(delete_time <= LARGE_DELETE_COPY_GOAL),
         "delete %.0f-%.0f ms, cp+fsync %.0f-%.0f ms; removing the copy after it: %.0f ms; small book %.2f ms, seed book %.2f ms"
         % (min(wall), max(wall), min(copies), max(copies), statistics.median(removals),
            median(deletes["small"], "wall_ms"), median(deletes[None], "wall_ms"))),
        ("delete, 1 GiB tail: peak memory",
         "%d KB = small %d KB %+d KB" % (median(deletes["large"], "peak_kb"), median(deletes["small"], "peak_kb"), delete_memory),
         "<= small + %d KB" % LARGE_DELETE_MEMORY_KB, verdict(delete_memory <= LARGE_DELETE_MEMORY_KB),
         "the seed book: %d KB" % median(deletes[None], "peak_kb")),
    ]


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


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    phonebook = os.path.join(build, "phonebook")
    floor = os.path.join(build, "bench", "phonebook_floor")
    for exe in (phonebook, floor):
        if not os.access(exe, os.X_OK):
            print("bench: %s is not built (run make build first)" % exe)
            return 1
    texts = load_texts()

    summary = []

    def syscalls():
        syscall_rows, text = bench_syscalls(phonebook, texts)
        summary.append(text)
        return syscall_rows

    # (name on the command line, what, the tool it needs, the benchmark)
    benchmarks = [
        ("startup", "start-up", "valgrind", lambda: bench_startup(phonebook, floor)),
        ("syscalls", "system calls", "strace", syscalls),
        ("dial", "dial cadence", None, lambda: bench_dial(phonebook, texts)),
        ("flat", "flat cost", "valgrind", lambda: bench_flat(phonebook, texts)),
        ("large", "large book", None, lambda: bench_large(phonebook, texts)),
    ]
    chosen = sys.argv[2:] or [name for name, _, _, _ in benchmarks]
    unknown = set(chosen) - set(name for name, _, _, _ in benchmarks)
    if unknown:
        print("bench: no benchmark %s (there are: %s)" % (", ".join(sorted(unknown)),
                                                        " ".join(name for name, _, _, _ in benchmarks)))
        return 1
    rows = []
    for name, what, tool, bench in benchmarks:
        if name not in chosen:
            continue
        if tool and shutil.which(tool) is None:
            rows += not_run(what, tool)
            continue
        try:
            rows += bench()
        except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
            rows.append((what, "not run", "", "NOT RUN", str(failure)))

    print_table(rows)
    for text in summary:
        print("\nsystem calls of the %d-step view session: %s" % (VIEW_STEPS, text))
    WORK.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
