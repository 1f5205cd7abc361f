// Pieces shared by the goods screens: permission checks, quantity texts, the pick-list behind batch voids, and the
// void calls with their confirm step.
import { reactive, computed } from 'vue'
import { ElMessage } from 'element-plus'
import { api, notify } from '../../../shared/api.js'
import { confirmDanger } from '../../../shared/confirm.js'
import { session } from '../../../shared/session.js'
import { can } from '../../../shared/perms.js'
import { isVoided } from '../../../shared/records.js'
import './goods.css'

export const allowed = (need) => can(session.perms, need)

/** Material quantities may be fractional: at most 3 decimals, no trailing zeros ("500", "0.04", "-10"). */
export function qtyText(v) {
  const n = Math.round(Number(v ?? 0) * 1000) / 1000
  return String(Object.is(n, -0) ? 0 : n)
}

/** Where a ledger line came from, in words. */
export const REF_TEXT = {
  production: '生产',
  outbound: '出库',
  inbound: '入库',
  adjust: '盘点',
  purchase: '进料',
  issue: '领用',
  opening: '期初',
  void: '冲销',
  manual_return: '回桶',
  deposit_refund: '退押金',
}
export const refText = (t) => (t ? REF_TEXT[t] ?? t : '手工')

/** The rows of a list once, for pickers; an empty list when the call fails (the client has shown why). */
export async function fetchRows(path, params) {
  try {
    return (await api.get(path, params)).data ?? []
  } catch {
    return []
  }
}

/** A write's message: a warning that stays a while when the server reports something to check, else a success. */
export function report(answer, warn = false) {
  if (warn) ElMessage.warning({ message: answer?.message || '已完成', duration: 8000, showClose: true })
  else notify(answer)
}

/**
 * Single and batch voids over one record list. `base` is the list's path ("/api/production"), `batchPath` the
 * batch endpoint, `reload` refreshes the list. `picked` holds the ids ticked for a batch void.
 */
export function useVoids({ base, batchPath, reload, word = '条' }) {
  const picked = reactive(new Set())
  const count = computed(() => picked.size)

  function toggle(row, on) {
    if (on && !isVoided(row)) picked.add(row.id)
    else picked.delete(row.id)
  }

  async function voidOne(row, what) {
    if (!(await confirmDanger(`确定撤销${what}？撤销后会写冲销记录，不能恢复。`, { confirmText: '撤销' }))) return
    try {
      report(await api.post(`${base}/${row.id}/void`))
      picked.delete(row.id)
      reload()
    } catch {
      // shown by the client
    }
  }

  async function voidPicked() {
    const ids = [...picked]
    if (!ids.length) return
    if (!(await confirmDanger(`确定撤销选中的 ${ids.length} ${word}记录？`, { confirmText: '批量撤销' }))) return
    try {
      const res = await api.post(batchPath, { ids })
      report(res, res.data?.failed > 0)
      picked.clear()
      reload()
    } catch {
      // shown by the client
    }
  }

  return { picked, count, toggle, voidOne, voidPicked }
}
