// What the store needs of the page beyond the bridge, kept apart so tests can
// drive repaints and local storage by hand.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface PageEnv {
  storage: KeyValueStore;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

/** Local storage that never throws: a blocked or full store reads as empty and drops writes. */
export function safeStorage(inner: KeyValueStore | null | undefined): KeyValueStore {
  return {
    getItem(key) {
      try {
        return inner ? inner.getItem(key) : null;
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      try {
        inner?.setItem(key, value);
      } catch {
        // quota or privacy mode: the setting lasts for this page only
      }
    },
  };
}

export function browserEnv(): PageEnv {
  let storage: KeyValueStore | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null;
  }
  return {
    storage: safeStorage(storage),
    requestFrame: (cb) => window.requestAnimationFrame(() => cb()),
    cancelFrame: (h) => window.cancelAnimationFrame(h),
    log: console,
  };
}

export const STORAGE_KEYS = {
  showExchanges: 'morvalen2-show-exchanges',
  showPriceColors: 'morvalen2-show-price-colors',
  l2Stats: 'morvalen2-l2-stats',
  lastSymbol: 'morvalen2-last-symbol',
} as const;
