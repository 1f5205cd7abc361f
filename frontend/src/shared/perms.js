// Permission keys, tiers and the one check the navigation and screens use: `can(perms, need)`, where `need` is a
// permission key, "read" (any active account) or "boss" (only the boss's "*" satisfies it).

export const PERM_LABELS = {
  master: '基础资料',
  material: '耗材',
  production: '生产',
  loss: '损耗',
  outbound: '出库',
  bucket: '回桶',
  stock: '库存',
  payment: '收款与水票',
  ticket: '水票',
  report: '报表',
  cost: '成本',
  labor: '考勤工资',
  shop: '店铺主页',
  fx: '工厂对接',
}

// Keys offered in the account editor: "ticket" always comes with "payment" and is never ticked on its own.
export const EDITABLE_PERMS = Object.keys(PERM_LABELS).filter((k) => k !== 'ticket')

export const WEIGHTS = [
  { value: 'high', label: '高权重' },
  { value: 'mid', label: '中权重' },
  { value: 'low', label: '低权重' },
  { value: 'audit', label: '审计' },
]

export function can(perms, need) {
  const list = perms || []
  if (list.includes('*')) return true
  if (need === 'read') return true
  if (need === 'boss') return false
  return list.includes(need)
}

/** Chinese labels of the keys an account holds, "全部权限" for the boss. */
export function permText(perms) {
  const list = perms || []
  if (list.includes('*')) return '全部权限'
  const names = list.filter((k) => k in PERM_LABELS && k !== 'ticket').map((k) => PERM_LABELS[k])
  return names.length ? names.join('、') : '仅查看'
}
