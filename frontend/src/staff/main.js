import { createApp } from 'vue'
import 'element-plus/theme-chalk/base.css'
import '../shared/base.css'
import { api, setUnauthorizedHandler } from '../shared/api.js'
import { session, setSession } from '../shared/session.js'
import { loginNotice } from './notice.js'
import { router } from './router.js'
import App from './App.vue'

setUnauthorizedHandler((detail) => {
  loginNotice.text = detail
  const here = router.currentRoute.value
  if (here.name !== 'login') router.replace({ name: 'login', query: here.fullPath !== '/' ? { next: here.fullPath } : {} })
})

// Permissions are re-read on every request by the server; refresh ours so the menu matches.
if (session.token) {
  api.get('/api/auth/me', null, { quiet: true })
    .then((res) => setSession({ name: res.data.name, role: res.data.role, weight: res.data.weight, perms: res.data.perms }))
    .catch(() => {})
}

createApp(App).use(router).mount('#app')
