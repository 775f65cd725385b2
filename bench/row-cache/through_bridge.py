"""The row cache as a hosted page meets it in the real shell: rows per second of a batch
insert, done the ways a page would, and of a select of all rows (demo/site/bench/row-cache.html),
the median over rounds of one shell run each."""

import argparse
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bridge"))

from page_bench import PageBench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--shell", required=True, help="the qel-desktop executable")
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {}  # step -> [ms per round]
    with PageBench("row-cache-bench", args.rows) as bench:
        for _ in range(args.rounds):
            for report in bench.run([args.shell], timeout=120 + args.rows * 0.02):
                if not report["ok"]:
                    raise SystemExit(f"{report['step']}: {report}")
                if report["step"] != "done":
                    results.setdefault(report["step"], []).append(report["value"]["ms"])

    print(f"row cache through the bridge, {args.rows} rows, median of {args.rounds} rounds")
    for step, times in results.items():
        ms = statistics.median(times)
        print(f"{step:62} {ms:9.1f} ms {args.rows / ms * 1000:10.0f} rows/s")


if __name__ == "__main__":
    main()
