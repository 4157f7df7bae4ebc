import { defineConfig } from 'vite';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    // WebKitGTK on older desktops lags Chromium; stay on syntax both have had for years.
    target: ['es2020', 'safari14', 'chrome90'],
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
});
