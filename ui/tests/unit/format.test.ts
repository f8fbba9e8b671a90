import { describe, expect, it } from 'vitest';
import {
  exchangeCodeTable,
  exchangeDisplayName,
  formatPnl,
  formatPrice,
  formatQuantity,
  formatSigned,
  formatVolume,
} from '../../src/lib/format/numbers';

type Row = [number | null | undefined, string];

describe('formatPrice', () => {
  it.each<Row>([
    [null, '--'],
    [undefined, '--'],
    [0, '0.00'],
    [12.5, '12.50'],
    [-3.456, '-3.46'],
    [10.125, '10.13'],
    [1.005, '1.00'],
    [-0.001, '-0.00'],
    [-10.125, '-10.13'],
    [1234567.891, '1234567.89'],
  ])('%s -> %s', (v, shown) => expect(formatPrice(v)).toBe(shown));
});

describe('formatVolume', () => {
  it.each<Row>([
    [null, '--'],
    [undefined, '--'],
    [0, '--'],
    [1, '1'],
    [999, '999'],
    [999.5, '1000'],
    [2.5, '3'],
    [1000, '1.0K'],
    [1049, '1.0K'],
    [1050, '1.1K'],
    [1500, '1.5K'],
    [999_949, '999.9K'],
    [999_950, '1000.0K'],
    [1_000_000, '1.00M'],
    [1_234_567, '1.23M'],
    [0.4, '0'],
    [-1500, '-1500'],
  ])('%s -> %s', (v, shown) => expect(formatVolume(v)).toBe(shown));
});

describe('formatPnl', () => {
  it.each<Row>([
    [null, '--'],
    [0, '+0.00'],
    [1.234, '+1.23'],
    [0.004, '+0.00'],
    [-0.004, '-0.00'],
    [-12.345, '-12.35'],
    [0.125, '+0.13'],
  ])('%s -> %s', (v, shown) => expect(formatPnl(v)).toBe(shown));
});

describe('formatQuantity', () => {
  it.each<Row>([
    [null, '--'],
    [0, '0'],
    [100, '100'],
    [100.5, '100.50'],
    [0.125, '0.13'],
    [-50, '-50'],
    [-0.5, '-0.50'],
  ])('%s -> %s', (v, shown) => expect(formatQuantity(v)).toBe(shown));
});

describe('formatSigned', () => {
  it.each<[number, string]>([
    [0, '+0.00'],
    [-0.125, '-0.13'],
    [2.5, '+2.50'],
    [-7, '-7.00'],
  ])('%s -> %s', (v, shown) => expect(formatSigned(v)).toBe(shown));
});

describe('very large values keep plain digits', () => {
  it('never falls back to exponent form', () => {
    expect(formatPrice(1e21)).toBe('1000000000000000000000.00');
    expect(formatQuantity(-2e21)).toBe('-2000000000000000000000');
  });
});

describe('exchangeDisplayName', () => {
  it.each([
    ['Q', 'NASDAQ'],
    ['T', 'NASDAQ'],
    ['D', 'ADF'],
    ['W', 'CBOE'],
    ['q', 'q'],
    ['NSDQ', 'NSDQ'],
    ['', ''],
    ['constructor', 'constructor'],
  ])('%s -> %s', (code, shown) => expect(exchangeDisplayName(code)).toBe(shown));

  it('has the 18 codes', () => {
    expect(Object.keys(exchangeCodeTable)).toHaveLength(18);
  });
});
