// The opening screen, where the boss writes the shop's figures on its first day.
import { Flag } from '@element-plus/icons-vue'

export const OPENING_SCREENS = [
  { path: '/opening', name: 'opening', label: '初始建账', icon: Flag, need: 'boss', component: () => import('../views/opening/Opening.vue') },
]
