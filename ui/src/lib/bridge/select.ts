// Picks the bridge of this page: one installed as `globalThis.__MORVALEN_BRIDGE__` by a test,
// else the desktop program's, else the loopback test front's (its address carries a token),
// else the demo MockBridge when asked by `?bridge=mock`, else one that refuses every call.

import type { Bridge } from './types';
import { demoBridge } from './demo';
import { desktopBridge } from './desktop';
import { loopbackBridge } from './loopback';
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
  const desktop = desktopBridge();
  if (desktop) return desktop;
  const loopback = loopbackBridge(query);
  if (loopback) return loopback;
  if (query.get('bridge') === 'mock') {
    const mock = demoBridge();
    // Lets a browser test read what the page sent.
    globalThis.__morvalenMock = mock;
    return mock;
  }
  return new UnavailableBridge();
}
