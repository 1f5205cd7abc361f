// Screens of the money side (receivables, collecting, payments, water tickets).
import { Wallet, Money, Notebook, Ticket } from '@element-plus/icons-vue'

export const MONEY_SCREENS = [
  { path: '/receivables', name: 'receivables', label: '应收款', icon: Wallet, need: 'read', component: () => import('../views/money/Receivables.vue') },
  // Staff without the payment key may still take money against orders they opened; the server decides.
  { path: '/collect', name: 'collect', label: '回款', icon: Money, need: 'read', component: () => import('../views/money/Collect.vue') },
  { path: '/payments', name: 'payments', label: '收款记录', icon: Notebook, need: 'read', component: () => import('../views/money/Payments.vue') },
  { path: '/tickets', name: 'tickets', label: '水票', icon: Ticket, need: 'read', component: () => import('../views/money/Tickets.vue') },
]
