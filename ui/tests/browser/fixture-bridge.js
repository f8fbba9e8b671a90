// A scripted bridge installed before the page's script (as a shell front
// would install its own): answers commands from a table the test fills,
// records every call and window operation, and lets the test emit events.
// Exposed to the test as globalThis.__fx.
(() => {
  const calls = [];
  const windowOps = [];
  const answers = new Map();
  const held = new Map();
  const listeners = new Map();
  const resized = new Set();
  const moved = new Set();
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  let size = { width: 1280, height: 800 };
  let position = { x: 10, y: 20 };

  const fx = {
    calls,
    windowOps,
    /** `value` answers the command; { __error: text } makes it fail with text. */
    answer(command, value) {
      answers.set(command, value);
    },
    /** Calls of `command` wait, each until a release(command, value) of its own, oldest first. */
    hold(command) {
      if (!held.has(command)) held.set(command, []);
    },
    release(command, value) {
      const next = held.get(command)?.shift();
      if (next) next(value);
      return next !== undefined;
    },
    /** Like release, for the newest waiting call: answers out of their order. */
    releaseNewest(command, value) {
      const next = held.get(command)?.pop();
      if (next) next(value);
      return next !== undefined;
    },
    waiting(command) {
      return held.get(command)?.length ?? 0;
    },
    unhold(command) {
      held.delete(command);
    },
    callsOf(command) {
      return calls.filter((c) => c.command === command).map((c) => c.args);
    },
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(copy(payload));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    fireResized(s) {
      size = { ...s };
      for (const h of resized) h({ ...s });
    },
    fireMoved(p) {
      position = { ...p };
      for (const h of moved) h({ ...p });
    },
  };

  const settle = (command, value) => {
    if (value && typeof value === 'object' && '__error' in value) return Promise.reject(String(value.__error));
    return Promise.resolve(copy(value));
  };

  const win = {
    async setAlwaysOnTop(flag) {
      windowOps.push({ op: 'setAlwaysOnTop', value: flag });
    },
    async setTitle(title) {
      windowOps.push({ op: 'setTitle', value: title });
    },
    async setSize(s) {
      windowOps.push({ op: 'setSize', value: { ...s } });
      size = { ...s };
    },
    async setPosition(p) {
      windowOps.push({ op: 'setPosition', value: { ...p } });
      position = { ...p };
    },
    async innerSize() {
      return { ...size };
    },
    async outerPosition() {
      return { ...position };
    },
    async onResized(h) {
      resized.add(h);
      return () => resized.delete(h);
    },
    async onMoved(h) {
      moved.add(h);
      return () => moved.delete(h);
    },
  };

  globalThis.__fx = fx;
  globalThis.__MORVALEN_BRIDGE__ = {
    invoke(command, args = {}) {
      calls.push({ command, args: copy(args) });
      if (held.has(command)) return new Promise((resolve) => held.get(command).push(resolve)).then((v) => settle(command, v));
      if (!answers.has(command)) return Promise.reject(`Command ${command} not found`);
      return settle(command, answers.get(command));
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    currentWindow() {
      return win;
    },
  };
})();
