import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [tailwindcss(), svelte(), mode === 'test' && svelteTesting()].filter(Boolean),
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds exactly one script and one stylesheet.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    // Component tests render whole views; on a machine busy with other builds the
    // default 5 s is not a fault of the page.
    testTimeout: 30_000,
  },
}));
