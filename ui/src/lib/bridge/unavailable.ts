// The bridge of a page opened outside any shell: every command fails loudly,
// so nothing ever looks as if it had reached a broker.

import type { Bridge, PageWindow, Unlisten } from './types';

export const NO_BACK_END = 'No back end is attached to this page';

const refuse = async (): Promise<never> => {
  throw NO_BACK_END;
};

const noWindow: PageWindow = {
  setAlwaysOnTop: refuse,
  setTitle: refuse,
  setSize: refuse,
  setPosition: refuse,
  innerSize: refuse,
  outerPosition: refuse,
  onResized: refuse,
  onMoved: refuse,
};

export class UnavailableBridge implements Bridge {
  async invoke<T>(): Promise<T> {
    throw NO_BACK_END;
  }
  async listen(): Promise<Unlisten> {
    return () => {};
  }
  currentWindow(): PageWindow {
    return noWindow;
  }
}
