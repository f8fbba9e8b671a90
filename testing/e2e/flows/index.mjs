// The flows by name, as ctest and `./dev e2e` run them.

import { detachedWindow } from './detached.mjs';
import { dxtrade } from './dxtrade.mjs';
import { dxSilent } from './dx_silent.mjs';
import { faults } from './faults.mjs';
import { firstStart } from './first_start.mjs';
import { ibkr, ibkrJournal } from './ibkr.mjs';
import { depthControls, depthFailure, marketData } from './market_data.mjs';

export const FLOWS = {
  first_start: firstStart,
  dxtrade,
  dx_silent: dxSilent,
  ibkr,
  ibkr_journal: ibkrJournal,
  faults,
  market_data: marketData,
  depth_controls: depthControls,
  depth_failure: depthFailure,
  detached_window: detachedWindow,
};
