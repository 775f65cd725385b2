"""The bridge's round trip as a hosted page meets it: `update_state` invoked one call after
another in the real shell, against the bare engine program's floors on the same page of the
same origin, in rounds that alternate which side goes first. Prints median and 99th percentile
of each side (the median over the rounds) and the ratios to the floors."""

import argparse
import statistics

from page_bench import CERTIFICATE, PageBench

PAGE = "https://localhost/bench/bridge.html"
FLOORS = {
    "floor-extension": "floor: web extension, reply",
    "floor": "floor: isolated world, reply",
    "floor-plain": "floor: page world, reply",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--shell", required=True, help="the qel-desktop executable")
    parser.add_argument("--floor", required=True, help="the qel-bench-bridge-floor executable")
    parser.add_argument("--baseline", help="another qel-desktop (an earlier build) measured in the same rounds")
    parser.add_argument("--calls", type=int, default=10000, help="recorded calls per side and round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {}  # side -> [{"medianMs", "p99Ms", ...} per round]
    timeout = 60 + args.calls * 0.01
    with PageBench("bridge-bench", args.calls) as bench:
        for round_ in range(args.rounds):
            programs = [(None, [args.floor, PAGE, CERTIFICATE]), (None, [args.shell])]
            if args.baseline:
                programs.append(("baseline", [args.baseline]))
            if round_ % 2:
                programs.reverse()
            for name, program in programs:
                env = bench.private_env(name) if name else None
                for report in bench.run(program, timeout, env=env):
                    if report["step"] == "done":
                        continue
                    if not report["ok"] or not report.get("isolated"):
                        raise SystemExit(f"{report['step']}: {report}")
                    results.setdefault(name or report["step"], []).append(report["value"])

    for side, rounds in results.items():
        for number, figures in enumerate(rounds, 1):
            print(f"# round {number} {side:12} median {figures['medianMs']:.3f} ms  "
                  f"p99 {figures['p99Ms']:.3f} ms  mean {figures['meanMs']:.3f} ms")
    summary = {side: {key: statistics.median(r[key] for r in rounds) for key in ("medianMs", "p99Ms")}
               for side, rounds in results.items()}
    print(f"bridge round trip, {args.calls} calls per side and round, median of {args.rounds} rounds")
    print(f"{'':40} {'median':>10} {'p99':>10}")
    floors = [(FLOORS[s], s) for s in FLOORS if s in summary]
    shells = [("qel-desktop: invoke update_state", "qel-desktop")]
    if "baseline" in summary:
        shells.append(("baseline: invoke update_state", "baseline"))
    for label, side in floors + shells:
        print(f"{label:40} {summary[side]['medianMs']:7.3f} ms {summary[side]['p99Ms']:7.3f} ms")
    for shell_label, shell_side in shells:
        shell = summary[shell_side]
        for label, side in floors:
            floor = summary[side]
            name = ("baseline " if shell_side == "baseline" else "") + "ratio to " + label
            print(f"{name:40} {shell['medianMs'] / floor['medianMs']:10.2f} "
                  f"{shell['p99Ms'] / floor['p99Ms']:10.2f}")
    print("(page clock: performance.now() in a cross-origin isolated page, 20 us steps)")


if __name__ == "__main__":
    main()
