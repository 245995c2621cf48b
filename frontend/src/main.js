import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { createBridge } from './lib/bridge.js';
import { createStore } from './lib/store.svelte.js';

const store = createStore(createBridge());
mount(App, { target: document.getElementById('app'), props: { store } });
store.start();
