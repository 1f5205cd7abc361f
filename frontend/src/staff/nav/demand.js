// Screens for the orders customers place themselves (link page, order station).
import { Bell } from '@element-plus/icons-vue'
import { pendingCount } from '../views/demand/demand.js'

export const DEMAND_SCREENS = [
  { path: '/customer-orders', name: 'customer-orders', label: '客户订单', icon: Bell, need: 'read', badge: pendingCount, component: () => import('../views/demand/CustomerOrders.vue') },
]
