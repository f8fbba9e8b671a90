// Texts and states of the toolbar derived from the store.

import type { Account } from '../lib/records';

export function brokerLabel(brokerType: string | null | undefined): string {
  if (brokerType === null || brokerType === undefined) return 'Broker';
  if (brokerType === 'dxtrade') return 'dxTrade';
  if (brokerType === 'ibkr') return 'IBKR';
  return brokerType;
}

export function connectButtonText(connecting: boolean, connected: boolean, brokerType: string | null): string {
  if (connecting) return '...';
  if (connected) return 'Disconnect';
  return `Connect ${brokerLabel(brokerType)}`;
}

export function accountOptionText(a: Account): string {
  const name = a.accountCode || a.id || '';
  return a.paperMoney === true ? `${name} (paper)` : name;
}

export type DotState = 'ok' | 'connecting' | 'error' | 'plain';

export function marketDataDot(l2Connected: boolean, l2Status: string): DotState {
  if (l2Connected) return 'ok';
  if (l2Status === 'Connecting...') return 'connecting';
  if (l2Status.startsWith('Error')) return 'error';
  return 'plain';
}

export function showsMarketDataStatus(l2Symbol: string | null, l2Status: string): boolean {
  return !!l2Symbol || l2Status !== 'Disconnected';
}

export function layoutButton(layoutMode: string): { glyph: string; title: string } {
  if (layoutMode === 'compact') return { glyph: '\u258C', title: 'Compact · m to cycle' };
  if (layoutMode === 'wide') return { glyph: '\u229E', title: 'Wide · m to cycle' };
  return { glyph: '\u25AF', title: 'Standard · m to cycle' };
}

/** The symbol a press of Enter asks for, or null when the field holds only blanks. */
export function symbolToOpen(text: string): string | null {
  const t = text.trim();
  return t === '' ? null : t.toUpperCase();
}

/**
 * Whether the symbol field holds text that is not the active symbol (the one hotkeys trade):
 * anything typed, blanks included, that does not name it.
 */
export function holdsOtherSymbol(text: string, active: string | null): boolean {
  return text !== '' && text.trim().toUpperCase() !== (active ?? '').toUpperCase();
}
