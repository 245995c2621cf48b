import { getContext, setContext } from 'svelte';

export const STORE_KEY = Symbol('lumenquill-store');
export const setStore = (store) => setContext(STORE_KEY, store);
export const getStore = () => getContext(STORE_KEY);
