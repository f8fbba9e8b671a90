// The bridge both shell fronts share: commands and window operations travel as messages
// over a transport and come back as an envelope; events and window notifications arrive
// through deliver(). Every failure reaches the caller as a plain text.

import type { Bridge, CommandArgs, PageWindow, PhysicalPosition, PhysicalSize, Unlisten } from './types';
import { errorText } from './types';

/** What a front answers for each message. */
export interface Envelope {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface Transport {
  invoke(command: string, args: CommandArgs): Promise<Envelope>;
  window(op: string, args: Record<string, unknown>): Promise<Envelope>;
}

/** The kinds of pushes a front delivers. */
export type DeliveryKind = 'event' | 'window';

/** The window labels of the views. */
export function labelOf(view: string | null): string {
  if (view === 'detached') return 'detached-panel';
  if (view === 'locator') return 'locator-panel';
  return 'main';
}

type Handler = (payload: unknown) => void;

export class ShellBridge implements Bridge {
  private readonly events = new Map<string, Set<Handler>>();
  private readonly windowEvents = new Map<string, Set<Handler>>();

  constructor(private readonly transport: Transport) {}

  /** Hands one push from the front to the handlers registered for it. */
  deliver(kind: DeliveryKind, name: string, payload: unknown): void {
    const map = kind === 'window' ? this.windowEvents : this.events;
    for (const handler of [...(map.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(`handler of ${name} failed:`, errorText(e));
      }
    }
  }

  async invoke<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
    return (await this.settle(() => this.transport.invoke(command, args ?? {}))) as T;
  }

  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    return this.add(this.events, event, handler as Handler);
  }

  currentWindow(): PageWindow {
    const op = (name: string, args: Record<string, unknown> = {}) =>
      this.settle(() => this.transport.window(name, args));
    return {
      setAlwaysOnTop: async (flag: boolean) => void (await op('setAlwaysOnTop', { flag })),
      setTitle: async (title: string) => void (await op('setTitle', { title })),
      setSize: async (size: PhysicalSize) => void (await op('setSize', { width: size.width, height: size.height })),
      setPosition: async (p: PhysicalPosition) => void (await op('setPosition', { x: p.x, y: p.y })),
      innerSize: async () => (await op('innerSize')) as PhysicalSize,
      outerPosition: async () => (await op('outerPosition')) as PhysicalPosition,
      onResized: async (h: (size: PhysicalSize) => void) => this.add(this.windowEvents, 'resized', h as Handler),
      onMoved: async (h: (p: PhysicalPosition) => void) => this.add(this.windowEvents, 'moved', h as Handler),
    };
  }

  private add(map: Map<string, Set<Handler>>, name: string, handler: Handler): Unlisten {
    let set = map.get(name);
    if (!set) map.set(name, (set = new Set()));
    // A wrapper per registration, so the same function registered twice unlistens once.
    const entry: Handler = (p) => handler(p);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  private async settle(send: () => Promise<Envelope>): Promise<unknown> {
    let reply: Envelope;
    try {
      reply = await send();
    } catch (e) {
      throw errorText(e);
    }
    if (reply && reply.ok) return reply.value ?? null;
    throw typeof reply?.error === 'string' ? reply.error : errorText(reply?.error ?? 'No answer from the back end');
  }
}
