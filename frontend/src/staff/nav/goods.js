// Screens of the goods ledgers (stock, production, losses, materials, container accounts).
import { Box, Operation, Warning, Goods, SetUp, Wallet } from '@element-plus/icons-vue'

export const GOODS_SCREENS = [
  { path: '/stock', name: 'stock', label: '库存', icon: Box, need: 'read', component: () => import('../views/goods/Stock.vue') },
  { path: '/production', name: 'production', label: '生产', icon: Operation, need: 'read', component: () => import('../views/goods/Production.vue') },
  { path: '/losses', name: 'losses', label: '损耗', icon: Warning, need: 'loss', component: () => import('../views/goods/Losses.vue') },
  { path: '/materials', name: 'materials', label: '耗材', icon: Goods, need: 'read', component: () => import('../views/goods/Materials.vue') },
  { path: '/material-rules', name: 'material-rules', label: '单耗规则', icon: SetUp, need: 'read', component: () => import('../views/goods/MaterialRules.vue') },
  { path: '/buckets', name: 'buckets', label: '桶账押金', icon: Wallet, need: 'read', component: () => import('../views/goods/Buckets.vue') },
]
