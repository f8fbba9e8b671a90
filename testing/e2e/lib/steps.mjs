// The checks of an end-to-end run: each passed check is printed and counted, and a wait for a
// condition fails the run with what it waited for.

/** `stepMs`: how long `until` waits when not told otherwise. */
export function steps(stepMs) {
  let passed = 0;
  return {
    get passed() {
      return passed;
    },
    check(cond, what) {
      if (!cond) throw new Error(`FAILED: ${what}`);
      passed += 1;
      console.log(`  ok  ${what}`);
    },
    /** Polls `probe` until it gives a truthy value, which it resolves with. */
    async until(what, probe, ms = stepMs) {
      const end = Date.now() + ms;
      for (;;) {
        const v = await probe();
        if (v) return v;
        if (Date.now() > end) throw new Error(`FAILED: timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
  };
}
