"""Cost of the Python binding over the C++ calls it wraps.

Builds a database of TERVANE_BINDING_BENCH_NODES nodes (default 100,000) with ingest_batch in
batches of 10,000 and reports the rate, then times node_info of a live and of an absent key
and a point-lookup query per call, over TERVANE_BINDING_BENCH_CALLS calls per round (default
50,000) in TERVANE_BINDING_BENCH_ROUNDS rounds (default 5). When the C++ baseline benchmark
(binding_baseline_bench, found beside the module's build or at TERVANE_BASELINE_BENCH) is
there, it is run on the same data and the difference per call is reported as the cost the
binding adds.

Node i has key "p" + i as 7 digits, label "Person" and props {name: "name-" + i,
age: i % 90}; lookups visit keys in the order (j * 7919) % N. The database lives in a fresh
directory under TERVANE_BENCH_DIR (default /dev/shm when present, else /tmp).

Per-call figures are the best and the median round, as wall time (perf_counter_ns) and as
the CPU time of this thread (thread_time_ns), which a loaded host disturbs less. The cost of
the bare loop (iterating the keys and calling a no-op builtin with one argument) is measured
too and shown apart; "added" is the Python time per call minus the C++ time per call, so it
includes the interpreter's own call dispatch.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import tervane

BATCH_NODES = 10_000
LOOKUP_STRIDE = 7919
POINT_QUERY = "MATCH (n:Person {id: $k}) RETURN n.name"
ADDED_TARGET_NS = 1000.0


def env_int(name, default):
    text = os.environ.get(name, "")
    if not text:
        return default
    value = int(text)
    if value <= 0:
        raise SystemExit(f"{name} must be a positive integer")
    return value


def bench_base_dir():
    chosen = os.environ.get("TERVANE_BENCH_DIR")
    if chosen:
        return chosen
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) else "/tmp"


def node_key(i):
    return f"p{i:07d}"


def lookup_keys(count, n):
    return [node_key((j * LOOKUP_STRIDE) % n) for j in range(count)]


def node_batches(n):
    for first in range(0, n, BATCH_NODES):
        yield [
            {"key": node_key(i), "label": "Person", "props": {"name": f"name-{i}", "age": i % 90}}
            for i in range(first, min(n, first + BATCH_NODES))
        ]


def ingest(db, n):
    """Wall and CPU nanoseconds spent inside ingest_batch; building the dicts is not timed."""
    wall = cpu = 0
    for batch in node_batches(n):
        w0, c0 = time.perf_counter_ns(), time.thread_time_ns()
        report = db.ingest_batch(batch)
        wall += time.perf_counter_ns() - w0
        cpu += time.thread_time_ns() - c0
        if report["inserted"] != len(batch):
            raise SystemExit(f"ingest_batch inserted {report['inserted']} of {len(batch)}")
    return wall, cpu


def call_each(fn, items):
    for item in items:
        fn(item)


def query_each(db, items):
    query = db.query
    for params in items:
        query(POINT_QUERY, params)


def time_rounds(run, items, rounds):
    """Per-call (wall, cpu) nanoseconds of each round of run(items)."""
    results = []
    for _ in range(rounds):
        w0, c0 = time.perf_counter_ns(), time.thread_time_ns()
        run(items)
        wall = time.perf_counter_ns() - w0
        cpu = time.thread_time_ns() - c0
        results.append((wall / len(items), cpu / len(items)))
    return results


def summarise(per_round):
    walls = [w for w, _ in per_round]
    cpus = [c for _, c in per_round]
    return {
        "wall_min": min(walls),
        "wall_median": statistics.median(walls),
        "cpu_min": min(cpus),
        "cpu_median": statistics.median(cpus),
    }


def find_baseline():
    chosen = os.environ.get("TERVANE_BASELINE_BENCH")
    if chosen:
        return Path(chosen)
    # The module sits in <build>/python; the benchmarks in <build>/bench.
    return Path(tervane.__file__).resolve().parent.parent / "bench" / "binding_baseline_bench"


def run_baseline(path, env):
    """{benchmark name: summary in ns} of the C++ baseline, or None when it is not there."""
    if not path.is_file():
        return None
    out = subprocess.run(
        [str(path), "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_min_time=0.2"],
        env=env, check=True, capture_output=True, text=True,
    ).stdout
    runs = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        runs.setdefault(entry["run_name"], []).append(
            (entry["real_time"] * scale, entry["cpu_time"] * scale))
    result = {name: summarise(rs) for name, rs in runs.items()}
    for name, rs in runs.items():
        # The first run starts on a cold heap, as the Python ingest does.
        result[name]["wall_first"], result[name]["cpu_first"] = rs[0]
    return result


def load_average():
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "unknown"


def table_row(label, cells):
    """One line of the per-call table: the label, then each cell right-aligned."""
    return f"{label:20}" + "".join(
        f"{cell:>13}" if isinstance(cell, str) else f"{cell:13.0f}" for cell in cells)


def print_ingest(n, wall, cpu, baseline):
    print(f"ingest_batch: {n / (wall / 1e9):,.0f} nodes/s wall, {n / (cpu / 1e9):,.0f} nodes/s "
          f"CPU ({wall / n:.0f} / {cpu / n:.0f} ns/node)")
    if baseline is not None:
        cpp = baseline["BM_IngestBatch/iterations:1/real_time"]
        cpp_wall, cpp_cpu = cpp["wall_first"] / n, cpp["cpu_first"] / n
        print(f"commit_logged_batch (C++), first run: {1e9 / cpp_wall:,.0f} nodes/s wall, "
              f"{1e9 / cpp_cpu:,.0f} nodes/s CPU ({cpp_wall:.0f} / {cpp_cpu:.0f} ns/node; "
              f"best run {n * 1e9 / cpp['wall_min']:,.0f} nodes/s wall)")
        print(f"the binding adds {wall / n - cpp_wall:.0f} ns/node wall, "
              f"{cpu / n - cpp_cpu:.0f} ns/node CPU")


def print_calls(measured, baseline, baseline_path):
    print(f"bare loop: {measured['loop']['wall_min']:.0f} ns/call "
          "(included in the Python figures below)")
    print()
    columns = ["py wall min", "py wall med", "py CPU min"]
    if baseline is not None:
        columns += ["C++ wall min", "C++ CPU min", "added wall", "added CPU"]
    print(table_row("ns per call", columns))
    cpp_names = {
        "node_info present": "BM_NodeInfo/present:1",
        "node_info absent": "BM_NodeInfo/present:0",
        "query point lookup": "BM_PointQuery",
    }
    over = []
    for label, cpp_name in cpp_names.items():
        py = measured[label]
        cells = [py["wall_min"], py["wall_median"], py["cpu_min"]]
        if baseline is not None:
            cpp = baseline[cpp_name]
            added_cpu = py["cpu_min"] - cpp["cpu_min"]
            cells += [cpp["wall_min"], cpp["cpu_min"], py["wall_min"] - cpp["wall_min"],
                      added_cpu]
            if added_cpu > ADDED_TARGET_NS:
                over.append(label)
        print(table_row(label, cells))
    if baseline is None:
        print(f"(no C++ baseline at {baseline_path}: build binding_baseline_bench "
              "or set TERVANE_BASELINE_BENCH)")
    elif over:
        print(f"over the {ADDED_TARGET_NS:.0f} ns target: {', '.join(over)}")
    else:
        print(f"every call adds at most {ADDED_TARGET_NS:.0f} ns (CPU)")


def main():
    n = env_int("TERVANE_BINDING_BENCH_NODES", 100_000)
    calls = env_int("TERVANE_BINDING_BENCH_CALLS", 50_000)
    rounds = env_int("TERVANE_BINDING_BENCH_ROUNDS", 5)
    base = bench_base_dir()
    print(f"python_binding_bench: {n} nodes in batches of {BATCH_NODES}, "
          f"{rounds} rounds of {calls} calls, directory under {base}, "
          f"load average {load_average()} ({os.cpu_count()} CPUs)")

    live = lookup_keys(calls, n)
    absent = [f"absent-{j}" for j in range(calls)]
    params = [{"k": key} for key in live]
    tmp = tempfile.mkdtemp(prefix="tervane-binding-bench-", dir=base)
    try:
        with tervane.GraphDb.open(tmp) as db:
            wall, cpu = ingest(db, n)
            if db.node_info(live[0]) is None or db.node_info(absent[0]) is not None:
                raise SystemExit("node_info does not see the ingested nodes")
            if len(db.query(POINT_QUERY, params[0])) != 1:
                raise SystemExit("the point query does not find the node")
            measured = {
                "loop": summarise(time_rounds(lambda ks: call_each(len, ks), live, rounds)),
                "node_info present": summarise(
                    time_rounds(lambda ks: call_each(db.node_info, ks), live, rounds)),
                "node_info absent": summarise(
                    time_rounds(lambda ks: call_each(db.node_info, ks), absent, rounds)),
                "query point lookup": summarise(
                    time_rounds(lambda ps: query_each(db, ps), params, rounds)),
            }
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    env = dict(os.environ, TERVANE_BINDING_BENCH_NODES=str(n), TERVANE_BENCH_DIR=base)
    baseline_path = find_baseline()
    baseline = run_baseline(baseline_path, env)

    print_ingest(n, wall, cpu, baseline)
    print_calls(measured, baseline, baseline_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
