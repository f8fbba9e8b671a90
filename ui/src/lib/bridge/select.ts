// Picks the bridge of this page. A shell front installs its bridge as
// `globalThis.__MORVALEN_BRIDGE__` before the page's script runs; without
// one the page runs on the demo MockBridge only when asked by `?bridge=mock`.

import type { Bridge } from './types';
import { demoBridge } from './demo';
import { UnavailableBridge } from './unavailable';

declare global {
  // eslint-disable-next-line no-var
  var __MORVALEN_BRIDGE__: Bridge | undefined;
  // eslint-disable-next-line no-var
  var __morvalenMock: import('./mock').MockBridge | undefined;
}

export function selectBridge(query: URLSearchParams): Bridge {
  const installed = globalThis.__MORVALEN_BRIDGE__;
  if (installed) return installed;
  if (query.get('bridge') === 'mock') {
    const mock = demoBridge();
    // Lets a browser test read what the page sent.
    globalThis.__morvalenMock = mock;
    return mock;
  }
  return new UnavailableBridge();
}
