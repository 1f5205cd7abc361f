// Screens of the reports (the monthly report and the customer statement).
import { DataAnalysis, Tickets } from '@element-plus/icons-vue'

export const REPORT_SCREENS = [
  { path: '/report/monthly', name: 'report-monthly', label: '月度报表', icon: DataAnalysis, need: 'report', component: () => import('../views/reports/MonthlyReport.vue') },
  { path: '/report/statement', name: 'report-statement', label: '客户对账单', icon: Tickets, need: 'report', component: () => import('../views/reports/Statement.vue') },
]
