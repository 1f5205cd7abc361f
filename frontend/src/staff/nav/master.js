// Screens of the master records (products, customers, departments, special prices).
import { ColdDrink, OfficeBuilding } from '@element-plus/icons-vue'

export const MASTER_SCREENS = [
  { path: '/products', name: 'products', label: '产品资料', icon: ColdDrink, need: 'read', component: () => import('../views/master/Products.vue') },
  { path: '/customers', name: 'customers', label: '客户资料', icon: OfficeBuilding, need: 'read', component: () => import('../views/master/Customers.vue') },
]
