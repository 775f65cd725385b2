// Writes one seed file per urltestdata.json case ("base\ninput", or just the input) into the
// given folder.
//   node fuzz/seed_corpus.mjs path/to/urltestdata.json build/fuzz/corpus
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [data, dir] = process.argv.slice(2);
mkdirSync(dir, { recursive: true });
const cases = JSON.parse(readFileSync(data, 'utf8')).filter((c) => typeof c === 'object');
cases.forEach((c, i) => {
  const text = c.base == null ? c.input : `${c.base}\n${c.input}`;
  writeFileSync(join(dir, `seed-${String(i).padStart(4, '0')}`), text);
});
console.log(`${cases.length} seeds in ${dir}`);
