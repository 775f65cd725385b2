// URL parsing speed: qel-url against Node's built-in URL parser, side by side in one run.
//
//   node bench/url/bench_url.mjs --qel-url <path to qel-url> [--data urltestdata.json]
//                                [--iterations N] [--rounds R]
//
// Both parse every input of urltestdata.json (with its base, when it has one) N times per
// round and read the href of each result; the rounds alternate between the two, and the best
// round of each counts. Prints nanoseconds per URL for both and the ratio Node / qel-url.

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = {
    qelUrl: null,
    data: null,
    iterations: 200,
    rounds: 5,
  };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--qel-url': args.qelUrl = value; i++; break;
      case '--data': args.data = value; i++; break;
      case '--iterations': args.iterations = Number(value); i++; break;
      case '--rounds': args.rounds = Number(value); i++; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!args.qelUrl) throw new Error('--qel-url is required');
  if (!args.data) {
    const shared = join(here, '..', '..', '..', 'shared', 'testdata', 'urltestdata.json');
    const copy = join(here, '..', '..', 'tests', 'url', 'data', 'urltestdata.json');
    args.data = existsSync(shared) ? shared : copy;
  }
  return args;
}

function nodeRound(cases, iterations) {
  let checksum = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) {
    for (const c of cases) {
      const url = c.base === null ? URL.parse(c.input) : URL.parse(c.input, c.base);
      checksum += url === null ? 1 : url.href.length;
    }
  }
  const elapsed = Number(process.hrtime.bigint() - start);
  if (checksum === 0) console.error('');
  return elapsed / (cases.length * iterations);
}

function qelRound(qelUrl, jsonl, iterations) {
  const out = execFileSync(qelUrl, ['--bench', String(iterations)], { input: jsonl });
  return Number(out.toString().trim());
}

const args = parseArgs(process.argv.slice(2));
const cases = JSON.parse(readFileSync(args.data, 'utf8'))
  .filter((c) => typeof c === 'object')
  .map((c) => ({ input: c.input, base: c.base ?? null }));
const jsonl = cases.map((c) => JSON.stringify(c)).join('\n') + '\n';

// Warm-up, so that Node's parser runs optimised code.
nodeRound(cases, Math.max(1, Math.floor(args.iterations / 4)));

let best = { qel: Infinity, node: Infinity };
for (let r = 0; r < args.rounds; r++) {
  best.qel = Math.min(best.qel, qelRound(args.qelUrl, jsonl, args.iterations));
  best.node = Math.min(best.node, nodeRound(cases, args.iterations));
}

console.log(`inputs: ${cases.length} (urltestdata.json), ${args.iterations} parses each per round, best of ${args.rounds} rounds`);
console.log(`qel-url:  ${best.qel.toFixed(1)} ns/URL`);
console.log(`node URL: ${best.node.toFixed(1)} ns/URL (Node ${process.version})`);
console.log(`ratio node/qel-url: ${(best.node / best.qel).toFixed(2)}`);
