// Page entry: one store per window, then the root view the address asks for.

import { mount } from 'svelte';
import './styles/base.css';
import { AppStore, type WindowRole } from './lib/store/app-store.svelte';
import { browserEnv } from './lib/store/env';
import { selectBridge } from './lib/bridge/select';
import MainApp from './views/MainApp.svelte';
import DetachedPanel from './views/DetachedPanel.svelte';
import DetachedLocator from './views/DetachedLocator.svelte';

export function roleOf(view: string | null): WindowRole {
  if (view === 'detached') return 'detached';
  if (view === 'locator') return 'locator';
  return 'main';
}

const query = new URLSearchParams(window.location.search);
const role = roleOf(query.get('view'));
const store = new AppStore(selectBridge(query), browserEnv(), role);
const root = { main: MainApp, detached: DetachedPanel, locator: DetachedLocator }[role];
const target = document.getElementById('app');
if (!target) throw new Error('page element #app is missing');

mount(root, { target, props: { store } });
