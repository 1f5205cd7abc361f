// The short lists offered in drop-downs (customer type, region, settlement, product category, container type, …).
// Every new database starts with these lists; screens offer them as suggestions and still accept any text. After
// sign-in the shell reads the shop's own lists from the server (loadDicts), so entries the boss added, renamed or
// disabled on the dictionaries screen show everywhere. Each list is changed in place, so a screen that already
// holds one sees the update.
import { reactive } from 'vue'
import { api } from './api.js'

export const DICTS = reactive({
  pay_method: ['现金', '微信', '水票', '对公', '赊账'],
  loss_type: ['生产损耗', '出库损耗', '回收损坏', '运输损耗', '盘亏', '盘盈'],
  settle_type: ['现结', '月结', '账期', '水票'],
  customer_type: ['水店', '单位', '批发', '零售', '经销商'],
  region: ['直营', '其他'],
  product_category: ['桶装水', '瓶装水', '箱装水', '膜包水', '定制水'],
  container_type: ['三环桶', '异型桶', '一次性桶', '24瓶箱', '24瓶膜包', '周转筐'],
})

/** The entries of one list, in their order. */
export function dictItems(kind) {
  return DICTS[kind] ?? []
}

/** Reads the active entries of every list from the server; a failure keeps the lists as they are. */
export async function loadDicts() {
  try {
    const res = await api.get('/api/dicts', undefined, { quiet: true })
    for (const [kind, entries] of Object.entries(res.data ?? {})) {
      const names = entries.map((e) => e.name)
      if (DICTS[kind]) DICTS[kind].splice(0, DICTS[kind].length, ...names)
      else DICTS[kind] = names
    }
  } catch {
    // The built-in lists stay: they are what a new shop starts with.
  }
}
