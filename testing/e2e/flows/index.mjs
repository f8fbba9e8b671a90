// The flows by name, as ctest and `./dev e2e` run them.

import { dxtrade } from './dxtrade.mjs';
import { faults } from './faults.mjs';
import { firstStart } from './first_start.mjs';
import { ibkr } from './ibkr.mjs';

export const FLOWS = {
  first_start: firstStart,
  dxtrade,
  ibkr,
  faults,
};
