import { describe, expect, it } from 'vitest';
import {
  brokerFormFrom,
  configToSave,
  hotkeyRowsFrom,
  hotkeysToSave,
  marketFormFrom,
  orderSettingsToSave,
  secsShown,
  tuningFrom,
  tuningLoadedText,
  tuningSetters,
} from '../../src/components/settings-modal';

describe('broker values', () => {
  it('a stored password is never received, only flagged', () => {
    const f = brokerFormFrom({ broker_type: 'ibkr', password: 'should-not-be-here', password_saved: true, client_id: null });
    expect(f.password).toBe('');
    expect(f.password_saved).toBe(true);
    expect(f.client_id).toBeNull();
  });

  it('save_config carries the eleven keys in order; an emptied client id is null', () => {
    const f = { ...brokerFormFrom({ broker_type: 'dxtrade', username: 'u' }), client_id: null };
    expect(Object.keys(configToSave(f))).toEqual([
      'broker_type',
      'base_url',
      'username',
      'password',
      'gateway_address',
      'client_id',
      'account_id',
      'allow_live',
      'auto_connect_broker',
      'auto_reconnect',
      'debug_log_file',
    ]);
    expect(configToSave(f).client_id).toBeNull();
  });

  it('a stored API key is flagged, the field starts empty', () => {
    const m = marketFormFrom({ api_key: 'x', api_key_saved: true, protocol: 'ws' });
    expect([m.api_key, m.api_key_saved, m.protocol, m.market_data_source]).toEqual(['', true, 'ws', 'ibkr']);
  });
});

describe('order values', () => {
  it('an emptied number is sent as null, in the fixed key order', () => {
    const sent = orderSettingsToSave({
      default_order_type: 'limit',
      default_quantity: undefined,
      default_tif: 'DAY',
      default_price_offset: 0.01,
      close_order_type: 'market',
      close_price_offset: null,
    });
    expect(JSON.stringify(sent)).toBe(
      '{"default_order_type":"limit","default_quantity":null,"default_tif":"DAY","default_price_offset":0.01,"close_order_type":"market","close_price_offset":null}',
    );
  });
});

describe('hotkey rows', () => {
  it('with no stored app keys, the ten built-ins without Shift+D', () => {
    const { app, trade } = hotkeyRowsFrom([]);
    expect(app.map((r) => r.key)).toEqual(['c', 'd', 'o', 'r', 'b', '?', 'l', 'm', 't', 'a']);
    expect(trade).toEqual([]);
  });

  it('stored app keys come first; built-ins only for actions not taken; unoffered actions are dropped', () => {
    const { app, trade } = hotkeyRowsFrom([
      { key: 'F1', action: 'connect', quantity: null, price_offset: null },
      { key: 'x', action: 'toggle_debug' },
      { key: 'F9', action: 'fill_full_bp' },
      { key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 },
    ]);
    expect(app[0].key).toBe('F1');
    expect(app.some((r) => r.key === 'c')).toBe(false);
    expect(app).toHaveLength(10);
    expect(trade.map((r) => r.key)).toEqual(['!']);
  });

  it('saving: app rows then trade rows, blanks dropped, keys normalised, numbers only where rows have them', () => {
    const { app } = hotkeyRowsFrom([]);
    const trade = [
      { key: 'Shift+1', action: 'limit_buy', quantity: 100, price_offset: null, hasNumbers: true },
      { key: 'Ctrl+Shift+/', action: 'limit_sell', quantity: null, price_offset: 0.02, hasNumbers: true },
      { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null, hasNumbers: true },
      { key: '   ', action: 'limit_buy', quantity: 1, price_offset: null, hasNumbers: true },
      { key: ' k ', action: 'market_buy', quantity: 1, price_offset: null, hasNumbers: true },
    ];
    const sent = hotkeysToSave(app.slice(0, 1), trade);
    expect(sent).toEqual([
      { key: 'c', action: 'connect' },
      { key: '!', action: 'limit_buy', quantity: 100, price_offset: null },
      { key: 'Ctrl+?', action: 'limit_sell', quantity: null, price_offset: 0.02 },
      { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
      { key: ' k ', action: 'market_buy', quantity: 1, price_offset: null },
    ]);
  });
});

describe('stream tuning', () => {
  it.each([
    [18446744073709551615, 0],
    [Number.MAX_SAFE_INTEGER, 0],
    [1e9 + 1, 0],
    [1e9, 1e9],
    [15, 15],
  ])('%s seconds show as %s', (v, want) => expect(secsShown(v)).toBe(want));

  it('loaded text and the setters', () => {
    const t = tuningFrom({ keepalive_secs: 18446744073709551615, http_refresh_secs: 300, wire_log_enabled: true, reuse_http_session: false, reuse_tracking_id: true });
    expect(tuningLoadedText(t)).toBe('loaded keepalive=0s http_refresh=300s log=30s wire=true reuse_http=false reuse_track=true');
    expect(tuningSetters({ ...t, keepalive: 12.7, httpRefresh: null, periodicLog: null })).toEqual([
      ['dxtrade_set_keepalive_secs', { secs: 12 }],
      ['dxtrade_set_http_refresh_secs', { secs: 0 }],
      ['dxtrade_set_periodic_log_secs', { secs: 1 }],
      ['dxtrade_set_wire_log', { enabled: true }],
      ['dxtrade_set_reuse_http_session', { enabled: false }],
      ['dxtrade_set_reuse_tracking_id', { enabled: true }],
    ]);
  });
});
