"""Command line shared by the end-to-end test scripts."""

import argparse
import sys
import unittest


def run(module_globals):
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the qel-desktop executable")
    parser.add_argument("--probe", required=True, help="the preloaded web-view probe")
    args, rest = parser.parse_known_args()
    module_globals["BINARY"], module_globals["PROBE"] = args.binary, args.probe
    unittest.main(module=module_globals["__name__"], argv=[sys.argv[0], *rest], verbosity=2)
