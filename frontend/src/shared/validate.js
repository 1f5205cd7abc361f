// The front end's checks for typed values, with the server's limits and words, and the reader of the server's 422
// texts. Number fields keep the text as typed; these functions turn it into the value the API takes or say why
// not. Nothing is clamped or rounded: a value the server would refuse is refused here with the same wording.
// Values are compared as BigInt, so digits beyond 2^53 are never lost before the bound is checked.
import { yuan } from './money.js'

/** Quantities: |q| ≤ 1,000,000,000. */
export const QTY_LIMIT = 1000000000n
/** Money: |m| ≤ 1,000,000,000,000 cents. */
export const MONEY_LIMIT = 1000000000000n

const DECIMALS_WORD = ['整数', '一位小数', '两位小数', '三位小数']

/** The bound's text, worded as the server words it. */
export const boundText = (limit) => `不能超过 ${limit}`

function splitNumber(text) {
  const s = String(text ?? '').trim().replace(/,/g, '')
  const m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(s)
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null
  return { neg: m[1] === '-', whole: m[2] || '0', frac: m[3] ?? '' }
}

/**
 * A typed quantity. Options: `required` (default true), `decimals` (0 for whole pieces, 3 for materials),
 * `min` (a number; `minText` words its refusal), `label` for the required message.
 * Returns `{ value }` or `{ error }`; an empty optional field gives `{ value: null }`.
 */
export function checkQty(text, { required = true, decimals = 0, min, minText, label = '数量' } = {}) {
  if (String(text ?? '').trim() === '') return required ? { error: `请填${label}` } : { value: null }
  const p = splitNumber(text)
  if (!p) return { error: '必须是数字' }
  const frac = p.frac.replace(/0+$/, '')
  if (frac.length > decimals) return { error: decimals ? `最多${DECIMALS_WORD[decimals]}` : '必须是整数' }
  const scale = 10n ** BigInt(decimals)
  const scaled = BigInt(p.whole) * scale + BigInt(frac.padEnd(decimals, '0') || '0')
  if (scaled > QTY_LIMIT * scale) return { error: boundText(QTY_LIMIT) }
  const value = (p.neg ? -1 : 1) * (Number(scaled) / Number(scale))
  if (min !== undefined && value < min) return { error: minText ?? `不能小于 ${min}` }
  return { value: Object.is(value, -0) ? 0 : value }
}

/**
 * A typed amount in yuan, to integer cents. Options: `required` (default false: empty is `emptyValue`),
 * `negative` (default false), `emptyValue` (default 0).
 */
export function checkMoney(text, { required = false, negative = false, emptyValue = 0, label = '金额' } = {}) {
  const s = String(text ?? '').trim().replace(/^￥/, '')
  if (s === '') return required ? { error: `请填${label}` } : { value: emptyValue }
  const p = splitNumber(s)
  if (!p) return { error: '必须是金额，如 12.50' }
  if (p.frac.replace(/0+$/, '').length > 2) return { error: '最多两位小数' }
  const cents = BigInt(p.whole) * 100n + BigInt(p.frac.replace(/0+$/, '').padEnd(2, '0'))
  if (cents > MONEY_LIMIT) return { error: boundText(yuan(MONEY_LIMIT)) }
  if (p.neg && cents > 0n && !negative) return { error: '不能为负' }
  return { value: Number(p.neg ? -cents : cents) }
}

/** A required text: trimmed, and refused when blank. */
export function checkText(text, { required = true, label = '名称' } = {}) {
  const t = String(text ?? '').trim()
  if (!t && required) return { error: `${label}不能为空` }
  return { value: t }
}

/**
 * The problems of a 422 `detail`: "items.1.qty：不能超过 1000000000；name：必填" gives
 * [{ path: 'items.1.qty', message: '不能超过 1000000000' }, { path: 'name', message: '必填' }].
 * A part without a path ("参数" or plain text) keeps the whole part as its message, with path ''.
 */
export function parseProblems(detail) {
  return String(detail ?? '')
    .split('；')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const at = part.indexOf('：')
      if (at <= 0) return { path: '', message: part }
      const path = part.slice(0, at).trim()
      if (path === '参数' || !/^[\w.]+$/.test(path)) return { path: '', message: part }
      return { path, message: part.slice(at + 1).trim() }
    })
}
