// Pieces shared by the money screens: the payment methods offered, the address of the collect screen for a customer
// or an order, and the words of a ticket line's direction.
import { dictItems } from '../../../shared/dicts.js'

/** Methods offered when money is taken: the owner's list without "赊账", which is no money at all. */
export const collectMethods = () => dictItems('pay_method').filter((m) => m !== '赊账')

/** The collect screen, opened for a customer (and optionally one of its departments or orders). */
export function collectLink({ customer, dept, order } = {}) {
  const query = {}
  if (customer) query.customer = String(customer)
  if (dept) query.dept = String(dept)
  if (order) query.order = String(order)
  return { path: '/collect', query }
}

export const DIRECTIONS = [
  { value: 'issue', label: '售出' },
  { value: 'use', label: '使用' },
  { value: 'refund', label: '退回' },
]
