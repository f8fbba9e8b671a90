import { MockBridge } from '../../src/lib/bridge/mock';
import { AppStore, type WindowRole } from '../../src/lib/store/app-store.svelte';
import type { KeyValueStore, PageEnv } from '../../src/lib/store/env';
import type { DepthUpdatePayload } from '../../src/lib/records';

/** A repaint clock driven by the test. */
export class FakeFrames {
  private next = 1;
  readonly pending = new Map<number, () => void>();
  requested = 0;
  cancelled = 0;

  request = (cb: () => void): number => {
    const id = this.next++;
    this.requested++;
    this.pending.set(id, cb);
    return id;
  };

  cancel = (id: number): void => {
    if (this.pending.delete(id)) this.cancelled++;
  };

  /** Runs every callback that was waiting for this repaint. */
  flush(): void {
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const cb of due) cb();
  }
}

export class MemoryStorage implements KeyValueStore {
  readonly data = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.data.set(key, value);
  }
}

export const silentLog = { log: () => {}, warn: () => {}, error: () => {} };

export interface Rig {
  bridge: MockBridge;
  store: AppStore;
  frames: FakeFrames;
  storage: MemoryStorage;
}

export function rig(opts: { role?: WindowRole; storage?: Record<string, string> } = {}): Rig {
  const bridge = new MockBridge();
  bridge.handle('diag_log', () => null);
  const frames = new FakeFrames();
  const storage = new MemoryStorage(opts.storage);
  const env: PageEnv = { storage, requestFrame: frames.request, cancelFrame: frames.cancel, log: silentLog };
  const store = new AppStore(bridge, env, opts.role ?? 'main');
  return { bridge, store, frames, storage };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

export function diagLines(bridge: MockBridge): string[] {
  return bridge.callsOf('diag_log').map((a) => String(a.msg));
}

/** A "depth-update" of an empty AAPL book with zero figures, changed by `over`. */
export function depthPayload(over: Partial<DepthUpdatePayload> = {}): DepthUpdatePayload {
  return {
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 1,
    pressure: 0,
    pressure_z: null,
    cum100: 0,
    cum20: 0,
    cum5: 0,
    upticks: 0,
    downticks: 0,
    total_volume: 0,
    vwap: 0,
    symbol: 'AAPL',
    ...over,
  };
}
