// Screens for containers coming back (returns at the shop or on a trip, delivery receipts at the door) and the
// reconciliation of refillable buckets.
import { RefreshLeft, Van, DataAnalysis } from '@element-plus/icons-vue'
import { api } from '../../shared/api.js'

export const RETURNS_SCREENS = [
  {
    path: '/deliveries', name: 'deliveries', label: '送达回执', icon: Van, need: 'outbound',
    component: () => import('../views/returns/Deliveries.vue'),
    badge: async () => (await api.get('/api/outbound', { pending: 1, size: 1 }, { quiet: true })).total,
  },
  { path: '/returns', name: 'returns', label: '回桶', icon: RefreshLeft, need: 'read', component: () => import('../views/returns/Returns.vue') },
  { path: '/bucket-stock', name: 'bucket-stock', label: '桶对账', icon: DataAnalysis, need: 'read', component: () => import('../views/returns/Reconcile.vue') },
]
