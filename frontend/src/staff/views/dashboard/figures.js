// What the dashboard shows of its answer: the day's cards, the balance cards, loss texts and the chart's 30 days.
// Money members are absent for callers without the payment permission, so their cards are simply left out.
import { formatMoney } from '../../../shared/money.js'
import { addDays } from '../../../shared/dates.js'

/** A material quantity as the ledgers print it: at most three decimals, no trailing zeros. */
export function qtyText(q) {
  return String(Math.round(Number(q) * 1000) / 1000)
}

/** "生产损耗 3桶、回收损坏 2只（17L 桶）". */
export function lossText(groups) {
  return groups
    .map((g) => `${g.type} ${qtyText(g.qty)}${g.unit}${g.container ? `（${g.container}）` : ''}`)
    .join('、')
}

export function dayCards(b) {
  const cards = [
    { key: 'out_orders', label: '出库单', value: `${b.out_orders} 单` },
    { key: 'out_qty', label: '出库数量', value: String(b.out_qty) },
    { key: 'out_amount', label: '出库货款', value: formatMoney(b.out_amount) },
  ]
  if ('paid_today' in b) cards.push({ key: 'paid_today', label: '收款', value: formatMoney(b.paid_today) })
  cards.push(
    { key: 'returned', label: '回桶', value: `${b.returned} 只` },
    { key: 'produced', label: '生产', value: String(b.produced), note: b.damaged ? `生产损坏 ${b.damaged}` : '' },
    { key: 'loss_count', label: '损耗', value: `${b.loss_count} 笔` },
  )
  return cards
}

// Goods due and deposits held stay two cards: a deposit the customer has paid is not owed a second time.
export function balanceCards(b) {
  const cards = []
  if ('goods_due' in b) {
    const credit = b.goods_due < 0
    cards.push({
      key: 'goods_due',
      label: '客户欠货款',
      value: formatMoney(b.goods_due),
      note: credit ? '预收多于欠款' : '已扣除客户预付',
      tone: credit ? 'credit' : '',
    })
  }
  cards.push(
    { key: 'deposit_held', label: '押金在押', value: formatMoney(b.deposit_held), note: '客户交的桶押金' },
    { key: 'material_value', label: '耗材库存金额', value: formatMoney(b.material_value), note: '按最近进价' },
  )
  return cards
}

/** The months ("YYYY-MM") that the 30 days ending on `end` touch. */
export function trendMonths(end) {
  const first = addDays(end, -29).slice(0, 7)
  const last = end.slice(0, 7)
  return first === last ? [last] : [first, last]
}

/** One point per day of the 30 ending on `end`, days without business at 0. */
export function trendDays(end, daily) {
  const byDay = new Map(daily.map((r) => [r.day, r]))
  return Array.from({ length: 30 }, (_, i) => {
    const day = addDays(end, i - 29)
    const r = byDay.get(day)
    return { day, out_amount: r?.out_amount ?? 0, collected: r?.collected ?? 0 }
  })
}
