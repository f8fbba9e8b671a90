// The desktop front's bridge: messages to the shell's script message handler, which answers
// each with an envelope text; the shell pushes events through __morvalenDeliver.

import { ShellBridge, type DeliveryKind, type Envelope } from './shell';

interface DesktopShell {
  key: string;
  label: string;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  // eslint-disable-next-line no-var
  var __MORVALEN_DESKTOP__: DesktopShell | undefined;
  // eslint-disable-next-line no-var
  var __morvalenDeliver: ((kind: DeliveryKind, name: string, payload: unknown) => void) | undefined;
}

function messageHandler(): MessageHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler> } };
  return w.webkit?.messageHandlers?.morvalen;
}

/** The bridge of a page inside the desktop program, or null elsewhere. */
export function desktopBridge(): ShellBridge | null {
  const shell = globalThis.__MORVALEN_DESKTOP__;
  const handler = messageHandler();
  if (!shell || !handler) return null;
  const post = async (message: Record<string, unknown>): Promise<Envelope> => {
    const reply = await handler.postMessage(JSON.stringify({ key: shell.key, ...message }));
    return JSON.parse(String(reply)) as Envelope;
  };
  const bridge = new ShellBridge({
    invoke: (cmd, args) => post({ kind: 'invoke', cmd, args }),
    window: (op, args) => post({ kind: 'window', op, args }),
  });
  globalThis.__morvalenDeliver = (kind, name, payload) => bridge.deliver(kind, name, payload);
  return bridge;
}
