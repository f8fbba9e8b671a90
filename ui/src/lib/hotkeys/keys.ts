// Key texts: how a key press is written ("Ctrl+Alt+Shift+C", "!", "F1"), how a
// configured key is stored, and how it is shown.

export const SHIFTED_KEYS: ReadonlyArray<readonly [string, string]> = [
  ['1', '!'],
  ['2', '@'],
  ['3', '#'],
  ['4', '$'],
  ['5', '%'],
  ['6', '^'],
  ['7', '&'],
  ['8', '*'],
  ['9', '('],
  ['0', ')'],
  ['-', '_'],
  ['=', '+'],
  ['[', '{'],
  [']', '}'],
  ['\\', '|'],
  [';', ':'],
  ["'", '"'],
  [',', '<'],
  ['.', '>'],
  ['/', '?'],
  ['`', '~'],
];

const SHIFT_OF = new Map<string, string>(SHIFTED_KEYS.map(([u, s]) => [u, s]));
const SHIFTED = new Set<string>(SHIFTED_KEYS.map(([, s]) => s));

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/**
 * The key text of a press. Shift is written only before a capital letter:
 * for digits and punctuation the key value already is the shifted character.
 */
export function hotkeyFromEvent(e: KeyPress): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey && /^[A-Z]$/.test(e.key)) parts.push('Shift');
  parts.push(e.key);
  return parts.join('+');
}

/** Splits a key text at "+", keeping a "+" key itself ("Ctrl++" is Ctrl and "+"). */
function splitKeyText(text: string): string[] {
  if (text === '+') return ['+'];
  if (text.endsWith('++')) return [...text.slice(0, -2).split('+'), '+'];
  return text.split('+');
}

/** The stored form of a configured key: "Shift+1" and "Shift+!" both become "!". */
export function normalizeHotkey(text: string): string {
  const parts = splitKeyText(text);
  if (!parts.includes('Shift')) return text;
  const key = parts[parts.length - 1];
  const mods = parts.slice(0, -1).filter((p) => p !== 'Shift');
  const shifted = SHIFT_OF.get(key) ?? (SHIFTED.has(key) ? key : null);
  if (shifted === null) return text;
  return [...mods, shifted].join('+');
}

/** The text shown for a key: shifted characters get their "Shift" back. */
export function displayHotkey(text: string): string {
  const parts = splitKeyText(text);
  const key = parts[parts.length - 1];
  if (SHIFTED.has(key) && !parts.includes('Shift')) {
    return [...parts.slice(0, -1), 'Shift', key].join('+');
  }
  return text;
}
