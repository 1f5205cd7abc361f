// Screens around the customers' ordering page (the shop's QR poster).
import { Postcard } from '@element-plus/icons-vue'

export const LINK_SCREENS = [
  { path: '/link-poster', name: 'link-poster', label: '订水二维码', icon: Postcard, need: 'boss', component: () => import('../views/link/Poster.vue') },
]
