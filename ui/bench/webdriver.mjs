// The few W3C WebDriver commands the benchmark needs, as plain HTTP to a local driver. No
// socket timeout: a measurement in the page may run for minutes; the session's script
// timeout bounds it instead.

import { request } from 'node:http';

function call(port, method, path, body) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port, method, path, headers: data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {} },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let value;
          try {
            value = JSON.parse(text).value;
          } catch {
            reject(new Error(`WebDriver ${method} ${path}: HTTP ${res.statusCode}, not JSON: ${text.slice(0, 200)}`));
            return;
          }
          if (res.statusCode !== 200 || (value && typeof value === 'object' && 'error' in value))
            reject(new Error(`WebDriver ${method} ${path}: ${value?.error ?? res.statusCode}: ${value?.message ?? text.slice(0, 200)}`));
          else resolve(value);
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(data);
  });
}

/** Is a driver answering on `port`? */
export const driverReady = (port) => call(port, 'GET', '/status').then((v) => v?.ready === true, () => false);

export async function newSession(port, capabilities) {
  const { sessionId } = await call(port, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
  const at = (p) => `/session/${sessionId}${p}`;
  const s = {
    setTimeouts: (t) => call(port, 'POST', at('/timeouts'), t),
    navigate: (url) => call(port, 'POST', at('/url'), { url }),
    setWindowRect: (r) => call(port, 'POST', at('/window/rect'), r),
    /** Runs `fn(arg)` in the page; a promise it returns is awaited. */
    evaluate: (fn, arg) => call(port, 'POST', at('/execute/sync'), { script: `return (${fn.toString()})(arguments[0]);`, args: [arg ?? null] }),
    /** Presses and releases one key, as a user types it. */
    press: (key) =>
      call(port, 'POST', at('/actions'), {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      }),
    /** Resolves once `fn(arg)` is true in the page, polling; fails after `ms`. */
    async waitFor(fn, arg, what, ms = 30_000) {
      const end = Date.now() + ms;
      for (;;) {
        if (await s.evaluate(fn, arg)) return;
        if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    close: () => call(port, 'DELETE', at('')),
  };
  return s;
}
