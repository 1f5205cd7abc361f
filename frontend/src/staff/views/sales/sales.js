// Pieces shared by the order entry and the order list: the batch-number mode and the texts of an order's state.
import { ref } from 'vue'
import { api } from '../../../shared/api.js'
import { formatMoney } from '../../../shared/money.js'

/** The batch-number mode as the server last said; read once per screen with loadBatchMode(). */
export const batchMode = ref(false)

export async function loadBatchMode() {
  try {
    batchMode.value = !!(await api.get('/api/outbound/batch-config', undefined, { quiet: true })).data?.on
  } catch {
    // Without the answer the entry form simply offers no batches.
  }
}

export const deliveryText = (d) => (Number(d) === 1 ? '送货上门' : '当场交付')

/** The flags of a listed order, in words: voided, waiting for its delivery receipt, money still owed. */
export function orderFlags(row) {
  if (row.status === 'VOID') return ['已红冲']
  const out = []
  if (row.need_receipt) out.push('待回单')
  if (Number(row.unpaid) > 0) out.push(`未付 ${formatMoney(row.unpaid)}`)
  return out
}

/** The department shown for an order: its one department, 多部门 when the lines use several, else nothing. */
export const deptText = (row) => (row.dept_mixed ? '多部门' : row.dept_name || '')
