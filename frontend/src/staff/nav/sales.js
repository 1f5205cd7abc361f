// Screens of the sales ledgers (order entry and the order list).
import { EditPen, Tickets } from '@element-plus/icons-vue'
import { RETURNS_SCREENS } from './returns.js'
import { DEMAND_SCREENS } from './demand.js'

export const SALES_SCREENS = [
  { path: '/sale', name: 'sale', label: '出库开单', icon: EditPen, need: 'outbound', component: () => import('../views/sales/OrderEntry.vue') },
  { path: '/orders', name: 'orders', label: '出库单', icon: Tickets, need: 'read', component: () => import('../views/sales/Orders.vue') },
  ...DEMAND_SCREENS,
  ...RETURNS_SCREENS,
]
