// The staff screens and the navigation built from them. Each entry is one screen: `need` is the permission it asks
// for (see can() in shared/perms.js). A module adds its screens here when they exist; nothing is listed before.
import { House, User, Lock, Setting, Document, FolderChecked } from '@element-plus/icons-vue'
import { MASTER_SCREENS } from './nav/master.js'
import { GOODS_SCREENS } from './nav/goods.js'
import { SALES_SCREENS } from './nav/sales.js'
import { MONEY_SCREENS } from './nav/money.js'
import { LABOR_SCREENS } from './nav/labor.js'
import { REPORT_SCREENS } from './nav/reports.js'
import { OPENING_SCREENS } from './nav/opening.js'
import { LINK_SCREENS } from './nav/link.js'

export const NAV = [
  { path: '/', name: 'home', label: '首页', icon: House, need: 'read', component: () => import('./views/Home.vue') },
  { group: '销售', items: [...SALES_SCREENS, ...LINK_SCREENS] },
  { group: '财务', items: MONEY_SCREENS },
  { group: '报表', items: REPORT_SCREENS },
  { group: '进销存', items: GOODS_SCREENS },
  { group: '人员与资料', items: LABOR_SCREENS },
  { group: '基础资料', items: [...MASTER_SCREENS, ...OPENING_SCREENS] },
  {
    group: '系统',
    items: [
      { path: '/users', name: 'users', label: '账号管理', icon: User, need: 'boss', component: () => import('./views/Users.vue') },
      { path: '/settings', name: 'settings', label: '系统设置', icon: Setting, need: 'boss', component: () => import('./views/Settings.vue') },
      { path: '/backup', name: 'backup', label: '数据备份', icon: FolderChecked, need: 'boss', component: () => import('./views/Backup.vue') },
      { path: '/audit', name: 'audit', label: '操作日志', icon: Document, need: 'read', component: () => import('./views/AuditLog.vue') },
      { path: '/me', name: 'me', label: '我的账号', icon: Lock, need: 'read', component: () => import('./views/MyAccount.vue') },
    ],
  },
]

/** Every screen entry, groups flattened. */
export const SCREENS = NAV.flatMap((e) => e.items ?? [e])
