import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'

// Two pages served by the shop server under /web: the staff interface and the customer ordering page.
// Element Plus components (and v-loading) used in templates are imported on demand with their styles, so each page
// carries only what it uses; no registration needed.
export default defineConfig({
  base: '/web/',
  plugins: [vue(), Components({ resolvers: [ElementPlusResolver({ importStyle: 'css' })], dts: false })],
  // `npm run dev` talks to a shop server running on its default port.
  server: { proxy: { '/api': 'http://127.0.0.1:8010' } },
  build: {
    outDir: '../web',
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        link: fileURLToPath(new URL('./link.html', import.meta.url)),
      },
    },
  },
})
