// Texts of the status bar.

export function levelText(dataLevel: string | null | undefined): { text: string; look: 'ok' | 'l1' | 'plain' } {
  if (dataLevel === 'l2') return { text: 'L2', look: 'ok' };
  if (dataLevel === 'l1') return { text: 'L1', look: 'l1' };
  return { text: 'L2: OFF', look: 'plain' };
}

export function showsQuic(protocol: string | null | undefined): boolean {
  return protocol === 'quic' || protocol === 'quic-tunnel';
}

export function updatesText(count: unknown): string {
  return typeof count === 'number' && Number.isFinite(count) ? `${count} updates` : ' updates';
}
