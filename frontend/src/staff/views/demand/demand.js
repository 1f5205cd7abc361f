// Pieces shared by the customer-order screen, its menu count and the link-token dialog.
import { api } from '../../../shared/api.js'

/** How often the open orders page and the menu count look for new orders. */
export const POLL_MS = 20000

export const STATUS_TEXT = { PENDING: '待处理', CONFIRMED: '已派送', REJECTED: '已拒绝' }
export const SOURCE_TEXT = { link: '扫码下单', hub: '云订货' }

/** The number of orders waiting for the staff. */
export async function pendingCount() {
  return ((await api.get('/api/orders', { status: 'PENDING' }, { quiet: true })).data ?? []).length
}
