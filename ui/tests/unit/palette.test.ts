/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = readFileSync(new URL('../../src/styles/base.css', import.meta.url), 'utf8');
const root = /:root\s*\{([^}]*)\}/.exec(css)?.[1] ?? '';
const declared = new Map([...root.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

describe('palette', () => {
  it.each([
    ['--bg-primary', '#0d0d0d'],
    ['--bg-secondary', '#141414'],
    ['--bg-toolbar', '#1a1a1a'],
    ['--bg-input', '#222'],
    ['--text-primary', '#f0f0f0'],
    ['--text-muted', '#888'],
    ['--border-color', '#2a2a2a'],
    ['--bid-color', '#33ff77'],
    ['--ask-color', '#ff4455'],
    ['--positive', '#33ff77'],
    ['--negative', '#ff4455'],
    ['--accent', '#5599ff'],
    ['--row-even', 'rgba(255, 255, 255, 0.03)'],
    ['--row-hover', 'rgba(255, 255, 255, 0.06)'],
  ])('%s is %s', (name, value) => expect(declared.get(name)).toBe(value));

  it('declares nothing else and one dark scheme', () => {
    expect(declared.size).toBe(14);
    expect(root).toMatch(/color-scheme:\s*dark;/);
    expect(css).not.toMatch(/@keyframes|prefers-color-scheme/);
  });

  it('puts the row hover after the even-row rule so it wins', () => {
    expect(css.indexOf('tr:hover')).toBeGreaterThan(css.indexOf('tr:nth-child(even)'));
  });
});
