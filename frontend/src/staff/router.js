import { createRouter, createWebHashHistory } from 'vue-router'
import { ElMessage } from 'element-plus'
import { session } from '../shared/session.js'
import { can } from '../shared/perms.js'
import { SCREENS } from './nav.js'
import Shell from './layout/Shell.vue'

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/login', name: 'login', component: () => import('./views/Login.vue'), meta: { public: true } },
    { path: '/password', name: 'password', component: () => import('./views/ForcePassword.vue') },
    {
      path: '/',
      component: Shell,
      children: SCREENS.map((s) => ({
        path: s.path.slice(1),
        name: s.name,
        component: s.component,
        meta: { label: s.label, need: s.need },
      })),
    },
    { path: '/:rest(.*)*', redirect: '/' },
  ],
})

router.beforeEach((to) => {
  if (to.meta.public) return session.token && to.name === 'login' ? '/' : true
  if (!session.token) return { name: 'login', query: to.fullPath !== '/' ? { next: to.fullPath } : {} }
  if (session.must_change_pwd) return to.name === 'password' ? true : { name: 'password' }
  if (to.name === 'password') return '/'
  if (to.meta.need && !can(session.perms, to.meta.need)) {
    ElMessage.warning('当前账号无权访问该页面')
    return '/'
  }
  return true
})
