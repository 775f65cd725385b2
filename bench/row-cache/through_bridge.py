"""The row cache as a hosted page meets it in the real shell: rows per second of a batch
insert, done the ways a page would, and of a select of all rows (demo/site/bench/row-cache.html),
the median over rounds of one shell run each. With --baseline, another build of the shell runs
in the same rounds, alternating which goes first, and the ratio is printed."""

import argparse
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bridge"))

from page_bench import PageBench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--shell", required=True, help="the qel-desktop executable")
    parser.add_argument("--baseline", help="another qel-desktop (another build) measured in the same rounds")
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {}  # (side, step) -> [ms per round]
    with PageBench("row-cache-bench", args.rows) as bench:
        for round_ in range(args.rounds):
            programs = [("shell", args.shell)] + ([("baseline", args.baseline)] if args.baseline else [])
            if round_ % 2:
                programs.reverse()
            for side, program in programs:
                env = bench.private_env(side) if side == "baseline" else None
                for report in bench.run([program], timeout=120 + args.rows * 0.02, env=env):
                    if not report["ok"]:
                        raise SystemExit(f"{side}: {report['step']}: {report}")
                    if report["step"] != "done":
                        results.setdefault((side, report["step"]), []).append(report["value"]["ms"])

    print(f"row cache through the bridge, {args.rows} rows, median of {args.rounds} rounds")
    steps = [step for side, step in results if side == "shell"]
    for step in steps:
        ms = statistics.median(results[("shell", step)])
        line = f"{step:62} {ms:9.1f} ms {args.rows / ms * 1000:10.0f} rows/s"
        if ("baseline", step) in results:
            base = statistics.median(results[("baseline", step)])
            line += f"   baseline {base:9.1f} ms   ratio {ms / base:5.2f}"
        print(line)


if __name__ == "__main__":
    main()
