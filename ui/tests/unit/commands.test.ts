import { describe, expect, it } from 'vitest';
import { MockBridge } from '../../src/lib/bridge/mock';
import { createCommands } from '../../src/lib/bridge/commands';
import { UnavailableBridge, NO_BACK_END } from '../../src/lib/bridge/unavailable';

function setup() {
  const bridge = new MockBridge();
  const c = createCommands(bridge);
  const ok = () => null;
  for (const name of ['request_short_locate', 'save_l2_settings', 'switch_account', 'close_symbol_position', 'save_hotkeys', 'open_detached_panel', 'get_trading_state']) {
    bridge.handle(name, ok);
  }
  return { bridge, c };
}

describe('command wrappers', () => {
  it.each([
    [99.5, 100],
    [100.4, 100],
    [100.5, 101],
    [-2.5, -2],
  ])('request_short_locate sends quantity %s as %s', async (q, sent) => {
    const { bridge, c } = setup();
    await c.requestShortLocate('GME', q, 'LOCATE-A');
    expect(bridge.calls).toEqual([
      { command: 'request_short_locate', args: { symbol: 'GME', quantity: sent, destination: 'LOCATE-A' } },
    ]);
    expect(Object.keys(bridge.calls[0].args)).toEqual(['symbol', 'quantity', 'destination']);
  });

  it('save_l2_settings spreads its record into nine arguments', async () => {
    const { bridge, c } = setup();
    await c.saveL2Settings({
      remote: 'wss://depth.example/ws',
      apiKey: 'k',
      protocol: 'quic',
      quicUrl: 'depth.example:4433',
      tunnelQuicUrl: '',
      tunnelIbkrHost: '',
      brokerTunnel: false,
      luldEnabled: true,
      marketDataSource: 'ibkr',
    });
    expect(Object.keys(bridge.calls[0].args)).toEqual([
      'remote', 'apiKey', 'protocol', 'quicUrl', 'tunnelQuicUrl', 'tunnelIbkrHost', 'brokerTunnel', 'luldEnabled', 'marketDataSource',
    ]);
  });

  it('passes argument keys and whole records as named', async () => {
    const { bridge, c } = setup();
    await c.switchAccount('ACC-2');
    await c.closeSymbolPosition('AAPL', 0.5, null);
    await c.saveHotkeys([{ key: '!', action: 'limit_buy', quantity: 1, price_offset: null }]);
    await c.openDetachedPanel(true);
    await c.getTradingState();
    expect(bridge.calls).toEqual([
      { command: 'switch_account', args: { accountId: 'ACC-2' } },
      { command: 'close_symbol_position', args: { symbol: 'AAPL', fraction: 0.5, price: null } },
      { command: 'save_hotkeys', args: { hotkeys: [{ key: '!', action: 'limit_buy', quantity: 1, price_offset: null }] } },
      { command: 'open_detached_panel', args: { alwaysOnTop: true } },
      { command: 'get_trading_state', args: {} },
    ]);
  });

  it('a failure reaches the caller as the command error text, unchanged', async () => {
    const { bridge, c } = setup();
    bridge.handle('cancel_order', () => {
      throw 'No account ID available';
    });
    await expect(c.cancelOrder('C1')).rejects.toBe('No account ID available');
    await expect(c.getVersion()).rejects.toBe('Command get_version not found');
  });

  it('always-on-top goes to the page window', async () => {
    const { bridge, c } = setup();
    await c.setAlwaysOnTop(true);
    expect(bridge.window.ops).toEqual([{ op: 'setAlwaysOnTop', value: true }]);
  });

  it('a page without a back end refuses every command loudly', async () => {
    const c = createCommands(new UnavailableBridge());
    await expect(c.placeOrder({ symbol: 'A', side: 'BUY', orderType: 'MARKET', quantity: 1, price: null, stopPrice: null, tif: 'DAY' })).rejects.toBe(NO_BACK_END);
    await expect(c.setAlwaysOnTop(true)).rejects.toBe(NO_BACK_END);
  });
});
