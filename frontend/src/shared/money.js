// Money helpers: the API carries integer cents; the screen shows yuan. Use `formatMoney(cents)` ("￥12.50",
// "￥-0.05") for display and `parseYuan(text)` to turn typed yuan back into cents. Both work on integers and text
// only, so no value is ever off by a float rounding error.

/** Yuan text with two decimals from integer cents, e.g. 1250 → "12.50", -5 → "-0.05". */
export function yuan(cents) {
  if (cents === null || cents === undefined || cents === '') return ''
  let n = typeof cents === 'bigint' ? cents : BigInt(Math.trunc(Number(cents)))
  const neg = n < 0n
  if (neg) n = -n
  const whole = n / 100n
  const frac = (n % 100n).toString().padStart(2, '0')
  return `${neg ? '-' : ''}${whole}.${frac}`
}

/** "￥" + yuan, the form the system's own messages use (a negative amount reads "￥-12.50"). */
export function formatMoney(cents) {
  const y = yuan(cents)
  return y === '' ? '' : `￥${y}`
}

/**
 * Integer cents from a typed yuan amount ("12", "12.5", "-0.05", "￥1,200.00").
 * Returns null when the text is not an amount with at most two decimals.
 */
export function parseYuan(text) {
  const s = String(text ?? '').trim().replace(/^￥/, '').replace(/,/g, '')
  const m = /^([+-]?)(\d*)(?:\.(\d{0,2}))?$/.exec(s)
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null
  const cents = BigInt(m[2] || '0') * 100n + BigInt((m[3] ?? '').padEnd(2, '0'))
  const value = Number(m[1] === '-' ? -cents : cents)
  return Number.isSafeInteger(value) ? value : null
}
