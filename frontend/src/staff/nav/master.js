// Screens of the master records (products, customers, departments, special prices) and the dictionaries.
import { ColdDrink, OfficeBuilding, Collection } from '@element-plus/icons-vue'

export const MASTER_SCREENS = [
  { path: '/products', name: 'products', label: '产品资料', icon: ColdDrink, need: 'read', component: () => import('../views/master/Products.vue') },
  { path: '/customers', name: 'customers', label: '客户资料', icon: OfficeBuilding, need: 'read', component: () => import('../views/master/Customers.vue') },
  // The server admits the boss and high-weight accounts; another account holding `master` sees its refusal there.
  { path: '/dictionaries', name: 'dictionaries', label: '字典维护', icon: Collection, need: 'master', component: () => import('../views/master/Dictionaries.vue') },
]
