// Screens of the workforce and the information archive (time clock, work logs, wages, archive).
import { Timer, List, Money, Files } from '@element-plus/icons-vue'
import { api } from '../../shared/api.js'

// Archive items due within their warning days, counted beside the menu entry.
const dueCount = async () => ((await api.get('/api/infos/reminders', null, { quiet: true })).data ?? []).length

export const LABOR_SCREENS = [
  { path: '/time-clock', name: 'time-clock', label: '打卡', icon: Timer, need: 'labor', component: () => import('../views/labor/TimeClock.vue') },
  { path: '/work-logs', name: 'work-logs', label: '工时记录', icon: List, need: 'labor', component: () => import('../views/labor/WorkLogs.vue') },
  { path: '/wages', name: 'wages', label: '工资汇总', icon: Money, need: 'report', component: () => import('../views/labor/Wages.vue') },
  { path: '/archive', name: 'archive', label: '资料档案', icon: Files, need: 'read', badge: dueCount, component: () => import('../views/labor/Archive.vue') },
]
