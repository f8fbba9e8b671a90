// The settings records the page sends back, built by the page's own code from the back end's
// answers (tests/contract/fixtures). They are kept in tests/contract/page-args, where a CTest
// check reads each through the back end's own readers. MORVALEN_WRITE_CONTRACT=1 rewrites them.

import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { MockBridge } from '../../src/lib/bridge/mock';
import { createCommands } from '../../src/lib/bridge/commands';
import type { ConfigPayload, HotkeyBinding, L2SettingsPayload, OrderSettingsPayload } from '../../src/lib/records';
import {
  brokerFormFrom,
  configRecordToSave,
  hotkeyRowsFrom,
  hotkeysToSave,
  l2SettingsToSave,
  marketFormFrom,
  orderSettingsToSave,
  ordersFormFrom,
  storedTheme,
} from '../../src/components/settings-modal';
import { normalizeHotkey } from '../../src/lib/hotkeys/keys';

const here = dirname(fileURLToPath(import.meta.url));
const answers = join(here, '..', 'contract', 'fixtures');
const out = join(here, '..', 'contract', 'page-args');
const answer = <T>(file: string): T => JSON.parse(readFileSync(join(answers, file), 'utf8')) as T;
const rewrite = process.env.MORVALEN_WRITE_CONTRACT === '1';

/** What the page hands the bridge for one command, as the bridge serialises it. */
async function sent(command: string, run: (c: ReturnType<typeof createCommands>) => Promise<unknown>): Promise<string> {
  const bridge = new MockBridge();
  bridge.handle(command, () => null);
  await run(createCommands(bridge));
  const calls = bridge.callsOf(command);
  expect(calls).toHaveLength(1);
  return `${JSON.stringify(calls[0], null, 2)}\n`;
}

async function pageArgs(): Promise<Record<string, string>> {
  const config = answer<ConfigPayload>('get_config.json');
  // The dialog sends the stored theme back beside the broker tab's values.
  const configRecord = configRecordToSave(brokerFormFrom(config), storedTheme(config));
  const l2 = marketFormFrom(answer<L2SettingsPayload>('get_l2_settings.json'));
  const orders = ordersFormFrom(answer<OrderSettingsPayload>('get_order_settings.json'));
  const rows = hotkeyRowsFrom(answer<HotkeyBinding[]>('get_hotkeys.json'));
  return {
    'save_config.json': await sent('save_config', (c) => c.saveConfig(configRecord)),
    'save_l2_settings.json': await sent('save_l2_settings', (c) => c.saveL2Settings(l2SettingsToSave(l2))),
    'save_order_settings.json': await sent('save_order_settings', (c) =>
      c.saveOrderSettings(orderSettingsToSave(orders) as unknown as OrderSettingsPayload),
    ),
    'save_hotkeys.json': await sent('save_hotkeys', (c) => c.saveHotkeys(hotkeysToSave(rows.app, rows.trade))),
  };
}

describe('settings records the page sends', () => {
  it('match the files the back end reads', async () => {
    const made = await pageArgs();
    if (rewrite) {
      mkdirSync(out, { recursive: true });
      for (const [file, text] of Object.entries(made)) writeFileSync(join(out, file), text);
    }
    expect(existsSync(out)).toBe(true);
    expect(readdirSync(out).sort()).toEqual(Object.keys(made).sort());
    for (const [file, text] of Object.entries(made)) {
      expect(readFileSync(join(out, file), 'utf8'), `${file} (rewrite with MORVALEN_WRITE_CONTRACT=1)`).toBe(text);
    }
  });

  it('a save right after a load changes nothing but what the user typed', async () => {
    const made = await pageArgs();
    const config = JSON.parse(made['save_config.json']).config;
    // The stored password is never sent back: the empty field keeps it.
    expect(config.password).toBe('');
    expect(config.theme).toBe('dark');
    expect(config.client_id).toBe(7);
    const l2 = JSON.parse(made['save_l2_settings.json']);
    expect(l2.apiKey).toBe('');
    expect(l2.protocol).toBe('quic-tunnel');
    expect(JSON.parse(made['save_order_settings.json']).settings).toEqual(answer('get_order_settings.json'));
    const hotkeys = JSON.parse(made['save_hotkeys.json']).hotkeys as HotkeyBinding[];
    // The six stored trading keys go back after the application keys, each key in its stored
    // (normalised) form and the rest unchanged.
    const stored = answer<HotkeyBinding[]>('get_hotkeys.json');
    expect(hotkeys.slice(-6)).toEqual(stored.map((b) => ({ ...b, key: normalizeHotkey(b.key) })));
    expect(hotkeys.slice(-6).map((b) => b.key)).toEqual(['!', '@', 'Alt+1', 'Alt+2', 'Shift+C', 'Shift+X']);
  });
});
