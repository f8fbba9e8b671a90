// The settings dialog keeps its values, edits and show/hide choices while
// hidden and loads nothing on reopening; the Debug tab reloads the stream
// tuning on every selection of it, and only the newest load's answer counts.

import { callsOf, frames, openWithFixtures, sameJson, shown, waitCalls } from './harness.mjs';
import { baseAnswers } from './fixtures.mjs';

const LOADS = ['get_config', 'get_l2_settings', 'dxtrade_get_tunables'];

export async function settingsDialogSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: settings dialog keeps its state while hidden');
  const page = await openWithFixtures(ctx, '', baseAnswers(), { 'morvalen2-layout': 'standard' });
  const loadCounts = () => page.evaluate((cs) => cs.map((c) => globalThis.__fx.callsOf(c).length), LOADS);
  const toggleOf = (testId) => page.locator(`.secret-field:has([data-testid="${testId}"]) .toggle-vis`);
  const tuningStatus = () => page.getByTestId('tuning-status').innerText();
  const debugTab = page.getByRole('button', { name: 'Debug', exact: true });
  const brokerTab = page.getByRole('button', { name: 'Broker', exact: true });
  const reopen = async (how) => {
    if (how === 'escape') {
      await page.keyboard.press('Escape');
      await page.getByTestId('settings').waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
    } else {
      await page.getByTestId('settings-close').click();
      await page.getByTestId('settings').waitFor({ state: 'detached' });
      await page.getByTestId('settings-btn').click();
    }
    await page.getByTestId('settings').waitFor();
    // A load started by the mount would have been sent by now.
    await frames(page);
  };

  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await page.getByTestId('splash').waitFor({ state: 'detached' });
  await page.getByTestId('settings-btn').click();
  await page.waitForFunction(() => !document.querySelector('[data-testid="settings-save"]').disabled);

  // Broker tab: both secrets shown, one typed.
  await toggleOf('password').click();
  await toggleOf('api-key').click();
  await page.getByTestId('password').fill('typed-secret');
  await page.getByTestId('username').fill('edited-user');

  // Debug tab: the first selection loads; an applied value and an unsaved edit.
  await debugTab.click();
  await waitCalls(page, 'dxtrade_get_tunables', 1);
  await page.getByTestId('tuning-status').filter({ hasText: 'loaded ' }).waitFor();
  await page.getByTestId('t-keepalive').fill('15');
  await page.getByRole('button', { name: 'Apply Now' }).click();
  await page.getByTestId('tuning-status').filter({ hasText: 'applied at ' }).waitFor();
  const applied = await tuningStatus();
  await page.getByTestId('t-refresh').fill('45');
  await page.getByTestId('t-reuse-http').check();
  // The main view reads the settings too; what counts is that nothing more goes out from here on.
  const before = await loadCounts();
  check(before[2] === 1, `one tuning load before closing${shown(before[2], 1)}`);

  // Escape from inside the field closes; a second Escape reopens.
  await page.getByTestId('t-refresh').focus();
  await reopen('escape');
  const kept = {
    current: await debugTab.evaluate((b) => b.classList.contains('active')),
    keepalive: await page.getByTestId('t-keepalive').inputValue(),
    refresh: await page.getByTestId('t-refresh').inputValue(),
    reuseHttp: await page.getByTestId('t-reuse-http').isChecked(),
    status: await tuningStatus(),
  };
  const wantKept = { current: true, keepalive: '15', refresh: '45', reuseHttp: true, status: applied };
  check(sameJson(kept, wantKept), `after Escape twice the Debug tab, its edits and "applied at" are kept${shown(kept, wantKept)}`);
  check(sameJson(await loadCounts(), before), 'reopening sent no load');

  // Back on the Broker tab after a close through the buttons: the show/hide choices and edits stay.
  await brokerTab.click();
  await reopen('buttons');
  const secrets = {
    passwordType: await page.getByTestId('password').getAttribute('type'),
    passwordButton: await toggleOf('password').innerText(),
    password: await page.getByTestId('password').inputValue(),
    apiKeyType: await page.getByTestId('api-key').getAttribute('type'),
    apiKeyButton: await toggleOf('api-key').innerText(),
    username: await page.getByTestId('username').inputValue(),
  };
  const wantSecrets = {
    passwordType: 'text',
    passwordButton: 'hide',
    password: 'typed-secret',
    apiKeyType: 'text',
    apiKeyButton: 'hide',
    username: 'edited-user',
  };
  check(sameJson(secrets, wantSecrets), `the shown secrets and broker edits survive a close${shown(secrets, wantSecrets)}`);
  await toggleOf('password').click();
  check((await page.getByTestId('password').getAttribute('type')) === 'password', 'a kept toggle still flips');
  check(sameJson(await loadCounts(), before), 'still no second load of anything');

  // Each selection of Debug loads once, also when it is already the current tab.
  await debugTab.click();
  await waitCalls(page, 'dxtrade_get_tunables', 2);
  await page.getByTestId('tuning-status').filter({ hasText: 'loaded ' }).waitFor();
  check((await page.getByTestId('t-keepalive').inputValue()) === '0', 'selecting Debug loads the back end\'s values over the edits');
  await debugTab.click();
  await waitCalls(page, 'dxtrade_get_tunables', 3);
  await frames(page);
  const counts = await loadCounts();
  const wantCounts = [before[0], before[1], 3];
  check(sameJson(counts, wantCounts), `one load per selection of the current Debug tab, nothing else reloaded${shown(counts, wantCounts)}`);

  // Two selections in flight: the older answer, arriving last, is dropped.
  await page.evaluate(() => globalThis.__fx.hold('dxtrade_get_tunables'));
  await debugTab.click();
  await debugTab.click();
  await page.waitForFunction(() => globalThis.__fx.waiting('dxtrade_get_tunables') === 2);
  const tunables = (keepalive) => ({
    keepalive_secs: keepalive,
    http_refresh_secs: 300,
    periodic_log_secs: 30,
    wire_log_enabled: true,
    reuse_http_session: false,
    reuse_tracking_id: false,
  });
  await page.evaluate((t) => globalThis.__fx.releaseNewest('dxtrade_get_tunables', t), tunables(22));
  await page.getByTestId('tuning-status').filter({ hasText: 'keepalive=22s' }).waitFor();
  await page.evaluate((t) => globalThis.__fx.release('dxtrade_get_tunables', t), tunables(11));
  await frames(page);
  const late = [await page.getByTestId('t-keepalive').inputValue(), await tuningStatus()];
  const wantLate = ['22', 'loaded keepalive=22s http_refresh=300s log=30s wire=true reuse_http=false reuse_track=false'];
  check(sameJson(late, wantLate), `a late answer of an older load changes nothing${shown(late, wantLate)}`);
  await page.evaluate(() => globalThis.__fx.unhold('dxtrade_get_tunables'));
  await page.close();
}
