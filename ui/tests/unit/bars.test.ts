import { describe, expect, it } from 'vitest';
import { metricFigures } from '../../src/components/metrics-bar';
import { levelText, showsQuic, updatesText } from '../../src/components/status-bar';
import {
  accountOptionText,
  brokerLabel,
  connectButtonText,
  holdsOtherSymbol,
  layoutButton,
  marketDataDot,
  showsMarketDataStatus,
  symbolToOpen,
} from '../../src/components/toolbar';
import { clockText } from '../../src/components/time-and-sales';
import { buildOrder, type TicketFields } from '../../src/components/order-bar';

describe('toolbar', () => {
  it.each([
    ['dxtrade', 'dxTrade'],
    ['ibkr', 'IBKR'],
    ['other', 'other'],
    [null, 'Broker'],
  ])('broker type %s is labelled %s', (t, want) => expect(brokerLabel(t)).toBe(want));

  it('connect button text by state', () => {
    expect(connectButtonText(true, false, 'ibkr')).toBe('...');
    expect(connectButtonText(false, true, 'ibkr')).toBe('Disconnect');
    expect(connectButtonText(false, false, 'ibkr')).toBe('Connect IBKR');
    expect(connectButtonText(false, false, null)).toBe('Connect Broker');
  });

  it('account option texts', () => {
    expect(accountOptionText({ id: 'A1', accountCode: 'ACC-1', paperMoney: false })).toBe('ACC-1');
    expect(accountOptionText({ id: 'A2', accountCode: null, paperMoney: true })).toBe('A2 (paper)');
  });

  it.each([
    [true, 'Error: x', 'ok'],
    [false, 'Connecting...', 'connecting'],
    [false, 'Error: no data', 'error'],
    [false, 'L2 unavailable', 'plain'],
    [false, 'Disconnected', 'plain'],
  ] as const)('market-data dot with connected=%s and "%s" is %s', (c, s, want) => expect(marketDataDot(c, s)).toBe(want));

  it('market-data status shows with a symbol or a status other than Disconnected', () => {
    expect(showsMarketDataStatus(null, 'Disconnected')).toBe(false);
    expect(showsMarketDataStatus(null, 'L2 unavailable')).toBe(true);
    expect(showsMarketDataStatus('AAPL', 'Disconnected')).toBe(true);
  });

  it('layout button glyphs and titles', () => {
    expect(layoutButton('compact')).toEqual({ glyph: '▌', title: 'Compact · m to cycle' });
    expect(layoutButton('standard')).toEqual({ glyph: '▯', title: 'Standard · m to cycle' });
    expect(layoutButton('wide')).toEqual({ glyph: '⊞', title: 'Wide · m to cycle' });
  });

  it.each([
    ['msft', 'AAPL', true],
    [' aapl ', 'AAPL', false],
    ['AAPL', 'AAPL', false],
    ['   ', 'AAPL', true],
    ['', 'AAPL', false],
    ['msft', null, true],
    ['  ', null, false],
  ] as const)('field text "%s" with active symbol %s is another symbol: %s', (text, active, want) =>
    expect(holdsOtherSymbol(text, active)).toBe(want),
  );

  it('the symbol asked for is trimmed and upper-cased; blanks ask for nothing', () => {
    expect(symbolToOpen('  aapl ')).toBe('AAPL');
    expect(symbolToOpen('   ')).toBeNull();
    expect(symbolToOpen('')).toBeNull();
  });
});

describe('metrics bar', () => {
  it('falls back to available funds only when buying power is absent', () => {
    expect(metricFigures({ stockBuyingPower: null, availableFunds: 2500 })[1].value).toBe('2500.00');
    expect(metricFigures({ stockBuyingPower: 0, availableFunds: 2500 })[1].value).toBe('0.00');
    expect(metricFigures({})[1].value).toBe('--');
  });

  it('profit figures and their tones', () => {
    const f = metricFigures({ equity: 100, openPl: -12.345, dayClosedPl: 0 });
    expect(f.map((x) => [x.label, x.value, x.tone])).toEqual([
      ['Equity', '100.00', ''],
      ['BP', '--', ''],
      ['Open P&L', '-12.35', 'neg'],
      ['Day RPL', '+0.00', 'pos'],
    ]);
    expect(metricFigures({})[2]).toEqual({ label: 'Open P&L', value: '--', tone: '' });
  });
});

describe('status bar', () => {
  it.each([
    ['l2', 'L2', 'ok'],
    ['l1', 'L1', 'l1'],
    [null, 'L2: OFF', 'plain'],
    ['x', 'L2: OFF', 'plain'],
  ])('level %s reads %s', (l, text, look) => expect(levelText(l)).toEqual({ text, look }));

  it('QUIC indicator only for the QUIC protocols', () => {
    expect([showsQuic('quic'), showsQuic('quic-tunnel'), showsQuic('ws'), showsQuic(null)]).toEqual([true, true, false, false]);
  });

  it('update counter', () => {
    expect(updatesText(42)).toBe('42 updates');
    expect(updatesText(undefined)).toBe(' updates');
  });
});

describe('tape clock', () => {
  it('two digits each, 24-hour', () => {
    expect(clockText(new Date(2026, 0, 1, 9, 5, 7))).toBe('09:05:07');
    expect(clockText(new Date(2026, 0, 1, 13, 0, 0))).toBe('13:00:00');
  });
});

describe('order bar', () => {
  const fields = (f: Partial<TicketFields>): TicketFields => ({
    symbol: 'AAPL',
    side: 'BUY',
    orderType: 'LIMIT',
    quantity: 1,
    price: null,
    stopPrice: null,
    tif: 'DAY',
    ...f,
  });

  it('an untouched bar sends a limit buy of 1 without a price', () => {
    expect(buildOrder(fields({}))).toEqual({
      ok: true,
      args: { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: null, stopPrice: null, tif: 'DAY' },
    });
  });

  it('a price the order type hides is not sent, nor checked', () => {
    const r = buildOrder(fields({ orderType: 'MARKET', price: -5, stopPrice: 3 }));
    expect(r.ok && [r.args.price, r.args.stopPrice]).toEqual([null, null]);
  });

  it('stop-limit sends both prices', () => {
    const r = buildOrder(fields({ orderType: 'STOP_LIMIT', price: 10.12, stopPrice: 10.1 }));
    expect(r.ok && [r.args.price, r.args.stopPrice]).toEqual([10.12, 10.1]);
  });

  it.each([
    ['LIMIT', { price: 0 }, 'Price must be a number above 0'],
    ['LIMIT', { price: -1 }, 'Price must be a number above 0'],
    ['LIMIT', { price: Number.NaN }, 'Price must be a number above 0'],
    ['STOP_MARKET', { stopPrice: 0 }, 'Stop price must be a number above 0'],
    ['STOP_LIMIT', { price: 10, stopPrice: Number.POSITIVE_INFINITY }, 'Stop price must be a number above 0'],
  ] as const)('%s with %o is refused', (orderType, f, error) => {
    expect(buildOrder(fields({ orderType, ...f }))).toEqual({ ok: false, error });
  });

  it('an empty quantity is left out, so the command refuses its arguments', () => {
    const r = buildOrder(fields({ quantity: undefined }));
    expect(r.ok && JSON.parse(JSON.stringify(r.args))).not.toHaveProperty('quantity');
  });

  it('quantity is not judged by the bar', () => {
    const r = buildOrder(fields({ quantity: 0.5 }));
    expect(r.ok && r.args.quantity).toBe(0.5);
  });
});
