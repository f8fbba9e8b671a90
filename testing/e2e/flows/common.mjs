// Helpers the flows share: the settings file, the journal, the front's window list, the
// broker settings saved through the page, and the search for a secret in every output.

import { execFile } from 'node:child_process';
import { readdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const configPath = (ctx) => path.join(ctx.configDir, 'config.toml');
export const journalPath = (ctx) => path.join(ctx.configDir, 'orders.db');

export async function exists(p) {
  return stat(p).then(() => true, () => false);
}

/**
 * Rows of a query on a SQLite file, through the sqlite3 shell, as objects. The shell waits on a
 * lock the back end holds for a moment (a commit, or the checkpoint when it closes the file)
 * instead of failing at once.
 */
export async function sqlite(file, sql) {
  // Room for a whole day's journal: a burst of thousands of rows is megabytes of JSON.
  const { stdout } = await run('sqlite3', ['-cmd', '.timeout 30000', '-json', file, sql], { maxBuffer: 256 * 1024 * 1024 });
  return stdout.trim() === '' ? [] : JSON.parse(stdout);
}

export async function windowsOf(page) {
  return page.evaluate(async () => (await fetch('/__test/windows')).json());
}

export const dxBaseUrl = (ctx) => `https://127.0.0.1:${ctx.peers.ports.dxtrade}`;

/** The broker tab's record as save_config takes it, with these fields changed. */
export function brokerConfig(fields) {
  return {
    broker_type: 'dxtrade', base_url: '', username: '', password: '', gateway_address: '',
    client_id: null, account_id: '', allow_live: false, auto_connect_broker: false,
    auto_reconnect: false, debug_log_file: './morvalen2-debug.log', theme: null, ...fields,
  };
}

export async function saveBroker(ctx, page, fields) {
  const r = await page.invoke('save_config', { config: brokerConfig(fields) });
  ctx.check(r.ok, `save_config stores the broker settings${r.ok ? '' : `: ${r.error}`}`);
}

/** The texts of a table's body rows, cell by cell. */
export async function rows(page, selector) {
  return page.$$eval(`${selector} tbody tr`, (trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText.replace(/\s+/g, ' ').trim())));
}

/** Waits until a table holds a row whose first cells are `start`. */
export async function rowShown(ctx, page, selector, start, what) {
  return ctx.until(what, async () => {
    const all = await rows(page, selector);
    return all.find((r) => start.every((c, i) => r[i] === c)) ?? null;
  });
}

export async function clickConnect(ctx, page) {
  await page.getByTestId('connect').first().click();
  await ctx.until('the broker connection', async () =>
    (await page.getByTestId('sb-broker').innerText()) === 'ON');
}

async function filesUnder(dir) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...(await filesUnder(p)));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

/**
 * The secret (and its JSON-escaped spelling) appears in no file of the flow's HOME and XDG
 * folders, in no output of the fronts and in no frame the page received.
 */
export async function secretNowhere(ctx, secret, { fronts, pages }) {
  const spellings = [secret, JSON.stringify(secret).slice(1, -1)];
  const has = (text) => spellings.some((s) => text.includes(s));
  const roots = new Set([ctx.home, ctx.env.XDG_CONFIG_HOME, ctx.env.XDG_DATA_HOME]);
  // The journal's -wal and -shm files come and go while the back end runs: a file gone between
  // the listing and the read may have moved its pages into one already read, so the scan starts
  // again until one pass reads every file it listed.
  let hits = [];
  let whole = false;
  for (let pass = 0; pass < 10 && !whole; ++pass) {
    hits = [];
    whole = true;
    for (const root of roots) {
      for (const f of await filesUnder(root)) {
        const text = await readFile(f, 'latin1').catch((e) => {
          if (e.code !== 'ENOENT') throw e;
          whole = false;
          return '';
        });
        if (has(text)) hits.push(f);
      }
    }
  }
  ctx.check(whole, 'the private HOME holds still long enough to read every file');
  ctx.check(hits.length === 0, `the password is in no file of the private HOME${hits.length ? `: ${hits.join(', ')}` : ''}`);
  ctx.check(!fronts.some((f) => has(f.text())), 'the password is in no log line of the program');
  const frames = pages.flatMap((p) => p.received);
  ctx.check(frames.length > 0 && !frames.some(has), `the password is in none of the ${frames.length} payloads the page received`);
}

/** Shows the positions and orders panels (the "o" key). */
export async function showOrders(page) {
  if ((await page.getByTestId('positions-panel').count()) === 0) {
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await page.keyboard.press('o');
  }
  await page.getByTestId('positions-panel').waitFor();
}
