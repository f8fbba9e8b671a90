// The loopback test front's bridge: one WebSocket to the page's own origin, carrying the
// page's token and window label. Calls wait for the socket to open; a lost socket fails
// every pending call.

import { ShellBridge, labelOf, type Envelope } from './shell';

interface Pending {
  resolve: (e: Envelope) => void;
  reject: (e: unknown) => void;
}

declare global {
  // eslint-disable-next-line no-var
  var __morvalenLoopback: ShellBridge | undefined;
}

export const CONNECTION_LOST = 'Connection to the back end lost';

/** The bridge of a page served by the loopback test front (its address carries a token). */
export function loopbackBridge(query: URLSearchParams): ShellBridge | null {
  const token = query.get('token');
  if (!token || typeof WebSocket === 'undefined') return null;
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const url =
    `${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}` +
    `&label=${encodeURIComponent(labelOf(query.get('view')))}`;
  const socket = new WebSocket(url);
  const opened = new Promise<void>((resolve, reject) => {
    socket.addEventListener('open', () => resolve(), { once: true });
    socket.addEventListener('close', () => reject(CONNECTION_LOST), { once: true });
  });
  opened.catch(() => {});
  const pending = new Map<number, Pending>();
  let nextId = 1;

  const send = async (message: Record<string, unknown>): Promise<Envelope> => {
    await opened;
    const id = nextId++;
    return new Promise<Envelope>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        socket.send(JSON.stringify({ id, ...message }));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  };

  const bridge = new ShellBridge({
    invoke: (cmd, args) => send({ cmd, args }),
    window: (op, args) => send({ window: op, args }),
  });

  socket.addEventListener('message', (ev) => {
    let m: { id?: number; ok?: boolean; value?: unknown; error?: unknown; event?: string; windowEvent?: string; payload?: unknown };
    try {
      m = JSON.parse(String(ev.data));
    } catch {
      return;
    }
    if (typeof m.id === 'number') {
      const p = pending.get(m.id);
      if (p) {
        pending.delete(m.id);
        p.resolve({ ok: m.ok === true, value: m.value, error: m.error });
      }
    } else if (typeof m.event === 'string') {
      bridge.deliver('event', m.event, m.payload ?? null);
    } else if (typeof m.windowEvent === 'string') {
      bridge.deliver('window', m.windowEvent, m.payload ?? null);
    }
  });
  socket.addEventListener('close', () => {
    for (const p of pending.values()) p.reject(CONNECTION_LOST);
    pending.clear();
  });
  // Browser tests drive the real back end through the page's own bridge.
  globalThis.__morvalenLoopback = bridge;
  return bridge;
}
