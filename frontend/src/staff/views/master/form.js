// Helpers shared by the master-record forms: yuan text fields checked against the cents the API takes.
import { yuan, parseYuan } from '../../../shared/money.js'

/** Yuan text for a form field from stored cents ("" for null). */
export const yuanField = (cents) => (cents === null || cents === undefined ? '' : yuan(cents))

/** An el-form rule accepting an amount in yuan with at most two decimals; empty passes unless `required`. */
export function yuanRule({ required = false, negative = false } = {}) {
  return {
    trigger: 'blur',
    validator: (_rule, value, callback) => {
      const text = String(value ?? '').trim()
      if (!text) return required ? callback(new Error('请输入金额')) : callback()
      const cents = parseYuan(text)
      if (cents === null) return callback(new Error('金额格式不对，最多两位小数'))
      if (!negative && cents < 0) return callback(new Error('金额不能为负'))
      callback()
    },
  }
}

/** Cents from a yuan field; an empty field is `empty` (0 for amounts with a default, null for optional ones). */
export function centsOf(text, empty = 0) {
  const t = String(text ?? '').trim()
  return t ? parseYuan(t) : empty
}

/** Trimmed text, or null when empty: the API stores null for optional texts left blank. */
export const textOrNull = (s) => {
  const t = String(s ?? '').trim()
  return t ? t : null
}
