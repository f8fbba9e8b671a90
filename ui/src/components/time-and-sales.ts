// The tape's wall clock: local time of day as HH:MM:SS.

const two = (n: number) => String(n).padStart(2, '0');

export function clockText(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export const CLOCK_TICK_MS = 1000;

/** Height of a print row and of the header row of the tape, in pixels. */
export const TAPE_ROW_PX = 16;
export const TAPE_HEADER_PX = 19;
