// Pieces shared by the return and delivery screens: the container kinds a customer can hand back and the words for
// an account's balance.
import { session } from '../../../shared/session.js'
import { formatMoney } from '../../../shared/money.js'

export const isBoss = () => session.role === 'boss'

/** The container kind of a product: its container, else its own name. */
export const kindOf = (p) => (p.container && p.container.trim() ? p.container : p.name)

/** The kinds of the returnable products, then any kind only the customer's accounts know, each once. */
export function kindsOf(products, accounts) {
  const out = []
  for (const p of products) if (p.is_returnable && p.active !== false && p.active !== 0 && !out.includes(kindOf(p))) out.push(kindOf(p))
  for (const a of accounts) if (!out.includes(a.container)) out.push(a.container)
  return out
}

/** "欠 3 · 押金 ￥60.00", "存 2", or "不欠桶" for an account (or none yet). */
export function accountText(a) {
  if (!a) return '不欠桶'
  const parts = []
  if (a.owed_qty) parts.push(`欠 ${a.owed_qty}`)
  if (a.stored_qty) parts.push(`存 ${a.stored_qty}`)
  if (!parts.length) parts.push('不欠桶')
  if (a.deposit_held) parts.push(`押金 ${formatMoney(a.deposit_held)}`)
  return parts.join(' · ')
}
