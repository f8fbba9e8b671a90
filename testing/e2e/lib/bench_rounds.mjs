// What the busy-day benches share: their runs taken in turn (each size, each front), and a clean
// day for each run.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { load, median } from '../../../ui/bench/stats.mjs';

// Each run starts a day of its own, in a settings folder of its own: the fake peer numbers every
// day's orders afresh, and a window that opens shows the journal's orders of today as well, so an
// earlier run's journal would add its orders to this run's windows. Nothing of the caller's own
// folders is touched. `done` removes the folder once the run's front has ended.
export function freshDay(env) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orders-bench-day-'));
  return { env: { ...env, XDG_CONFIG_HOME: dir }, done: () => rmSync(dir, { recursive: true, force: true }) };
}

// Runs `measure(exe, n)` for every run, size and side (`before` first, when given), printing
// `line(key, result)` for each and `summary(key, medianOf)` for each key at the end. A run that
// fails is printed with its reason and left out.
export async function runRounds({ runs, sizes, sides, measure, line, summary }) {
  const all = {};
  for (let run = 0; run < runs; run++) {
    for (const n of sizes) {
      for (const [side, exe] of sides) {
        const key = `${sides.length > 1 ? `${side} ` : ''}${n}`;
        let r;
        try {
          r = await measure(exe, n);
        } catch (e) {
          console.log(`run ${run + 1} ${key}: ${e.stack} | load ${load()}`);
          continue;
        }
        (all[key] ??= []).push(r);
        console.log(`run ${run + 1} ${key.padEnd(12)} ${line(r)}`);
      }
    }
  }
  console.log(`\nmedians (load now ${load()}):`);
  for (const [key, rs] of Object.entries(all)) console.log(`  ${key.padEnd(12)} ${summary((fn) => median(rs.map(fn)))}`);
}
