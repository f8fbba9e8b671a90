// In-memory bridge for tests and for running the page without a back end.
// Arguments, results and payloads pass through JSON as they would on the wire.

import type { Bridge, CommandArgs, PageWindow, PhysicalPosition, PhysicalSize, Unlisten } from './types';

export type CommandHandler = (args: CommandArgs) => unknown;

export interface RecordedCall {
  command: string;
  args: CommandArgs;
}

export interface RecordedWindowOp {
  op: string;
  value?: unknown;
}

function viaJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export class MockWindow implements PageWindow {
  readonly ops: RecordedWindowOp[] = [];
  size: PhysicalSize = { width: 1280, height: 800 };
  position: PhysicalPosition = { x: 0, y: 0 };
  private resized = new Set<(s: PhysicalSize) => void>();
  private moved = new Set<(p: PhysicalPosition) => void>();

  async setAlwaysOnTop(flag: boolean): Promise<void> {
    this.ops.push({ op: 'setAlwaysOnTop', value: flag });
  }
  async setTitle(title: string): Promise<void> {
    this.ops.push({ op: 'setTitle', value: title });
  }
  async setSize(size: PhysicalSize): Promise<void> {
    this.ops.push({ op: 'setSize', value: { ...size } });
    this.size = { ...size };
    for (const h of this.resized) h({ ...size });
  }
  async setPosition(position: PhysicalPosition): Promise<void> {
    this.ops.push({ op: 'setPosition', value: { ...position } });
    this.position = { ...position };
    for (const h of this.moved) h({ ...position });
  }
  async innerSize(): Promise<PhysicalSize> {
    return { ...this.size };
  }
  async outerPosition(): Promise<PhysicalPosition> {
    return { ...this.position };
  }
  async onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
    this.resized.add(handler);
    return () => this.resized.delete(handler);
  }
  async onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten> {
    this.moved.add(handler);
    return () => this.moved.delete(handler);
  }
}

export class MockBridge implements Bridge {
  readonly calls: RecordedCall[] = [];
  readonly window = new MockWindow();
  private handlers = new Map<string, CommandHandler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private listenFailures = new Map<string, string>();

  /** Answers `command` with what `handler` returns; a thrown text becomes the command's error. */
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Makes the registration of `event` fail with `text`. */
  failListen(event: string, text: string): this {
    this.listenFailures.set(event, text);
    return this;
  }

  /** Delivers an event to every handler registered for it. */
  emit(event: string, payload?: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const h of [...set]) h(viaJson(payload ?? null));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(command: string): CommandArgs[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  async invoke<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
    const sent = viaJson(args);
    this.calls.push({ command, args: sent });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    let result: unknown;
    try {
      result = await handler(sent);
    } catch (e) {
      throw typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
    }
    return viaJson((result ?? null) as T);
  }

  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    const failure = this.listenFailures.get(event);
    if (failure !== undefined) throw failure;
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set.delete(h);
  }

  currentWindow(): PageWindow {
    return this.window;
  }
}
