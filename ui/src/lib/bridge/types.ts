// The page's only way to reach the back end: named commands, named events and
// the few window operations of its own window. Each shell front (desktop,
// loopback, test double) implements this interface; views never see which.

/** Removes a registered event handler. */
export type Unlisten = () => void;

/** A size in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** A position in physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Operations on the window that runs the page. */
export interface PageWindow {
  setAlwaysOnTop(flag: boolean): Promise<void>;
  setTitle(title: string): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
}

/** Arguments of a command, under camelCase keys. */
export type CommandArgs = Record<string, unknown>;

export interface Bridge {
  /**
   * Runs a back-end command. Resolves with its decoded JSON result; rejects
   * with the command's error text (always a string).
   */
  invoke<T = unknown>(command: string, args?: CommandArgs): Promise<T>;
  /** Subscribes to a named event from any window; resolves once registered. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  /** The window this page runs in. */
  currentWindow(): PageWindow;
}

/** The text of a failure, whatever form it took. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
