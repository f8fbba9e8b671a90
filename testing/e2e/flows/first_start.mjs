// First start with no settings file: the main window, the settings dialog saving the broker
// settings (defaults written with them) and the password into the keyring, never anywhere
// else; the saved credentials then log in to the fake DXtrade.

import { readFile, stat } from 'node:fs/promises';

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, configPath, dxBaseUrl, exists, secretNowhere, windowsOf } from './common.mjs';

const PASSWORD = 'pw-"Zq7 &x';

export async function firstStart(ctx) {
  const { check, until } = ctx;
  await ctx.startPeers();
  check(!(await exists(configPath(ctx))), 'no settings file before the first start');
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front));

  const title = await until('the window title', async () => {
    const main = (await windowsOf(page)).find((w) => w.label === 'main');
    return main && main.title.startsWith('morValen2 v') ? main.title : null;
  });
  check(/^morValen2 v\S+/.test(title), `the main window is titled "${title}"`);
  await page.getByTestId('splash').waitFor();
  check(true, 'the hotkey splash greets the first start');
  // "Connect Broker" until the settings have answered.
  const connectText = await until('the connect button to name a broker', async () => {
    const t = await page.getByTestId('connect').first().innerText();
    return t !== 'Connect Broker' ? t : null;
  });
  check(connectText === 'Connect dxTrade', `the connect button names the default broker (${connectText})`);
  check((await page.getByTestId('sb-broker').innerText()) === 'OFF', 'the status bar shows the broker off');
  await ctx.shot(page, 'first-start');
  check(!(await exists(configPath(ctx))), 'starting alone writes no settings file');
  await dismissSplash(page);

  // The settings dialog: the broker tab saved.
  await page.keyboard.press('Escape');
  await page.getByTestId('settings').waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="settings-save"]').disabled);
  check((await page.getByTestId('base-url').inputValue()) === '', 'the broker URL starts empty');
  check((await page.getByTestId('password').getAttribute('placeholder')) !== 'saved', 'no password is stored yet');
  await page.getByTestId('base-url').fill(dxBaseUrl(ctx));
  await page.getByTestId('username').fill('trader');
  await page.getByTestId('password').fill(PASSWORD);
  await ctx.shot(page, 'settings-filled');
  await page.getByTestId('settings-save').click();
  await page.getByTestId('save-status').filter({ hasText: 'Saved' }).waitFor();
  check(true, 'the dialog reports the save');

  const file = await readFile(configPath(ctx), 'utf8');
  check(file.includes(`base_url = "${dxBaseUrl(ctx)}"`), 'the settings file holds the broker URL');
  for (const line of ['splash_timeout_secs = 60', 'default_tif = "DAY"', 'depth = 10'])
    check(file.includes(line), `the first save writes the default "${line}"`);
  check(!file.includes('password') || !/password\s*=/.test(file), 'the settings file has no password entry');
  check(!/username\s*=/.test(file), 'the settings file has no user name entry (it is in the keyring)');
  check(((await stat(configPath(ctx))).mode & 0o777) === 0o600, 'the settings file is private (0600)');


  // A fresh page: the password shows as saved, its text never comes back.
  await page.getByTestId('settings-close').click();
  await page.getByTestId('settings').waitFor({ state: 'detached' });
  await page.reload();
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback);
  await dismissSplash(page);
  await page.keyboard.press('Escape');
  await page.getByTestId('settings').waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="settings-save"]').disabled);
  const pw = page.getByTestId('password');
  check((await pw.inputValue()) === '' && (await pw.getAttribute('placeholder')) === 'saved', 'the stored password shows as "saved", empty');
  check((await page.getByTestId('username').inputValue()) === 'trader', 'the user name comes back from the keyring');
  await ctx.shot(page, 'settings-saved');
  await page.getByTestId('settings-close').click();

  // The keyring's credentials log in.
  await clickConnect(ctx, page);
  const logins = (await ctx.peers.json('dx.requests')).filter((r) => r.target === '/api/auth/login');
  check(logins.length === 1 && logins[0].body === JSON.stringify({ password: PASSWORD, username: 'trader' }),
    `the log-in carries the keyring's user name and password${logins.length ? '' : ' (none seen)'}`);
  await ctx.shot(page, 'connected');
  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');

  await secretNowhere(ctx, PASSWORD, { fronts: [front], pages: [page] });
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
