// Calls of the customer page: the customer's link token travels in the X-Link-Token header. Resolves to the whole
// answer; rejects with a LinkError whose message is the server's `detail` (in plain words for the customer) and
// whose `status` is the HTTP status (0 when the shop's server could not be reached).
export class LinkError extends Error {
  constructor(status, message) {
    super(message)
    this.status = status
  }
}

// A phone on slow shop Wi-Fi: give up after this long rather than spin forever.
const TIMEOUT_MS = 20000

export async function linkCall(method, path, token, body) {
  const headers = { Accept: 'application/json' }
  if (token) headers['X-Link-Token'] = token
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null
  const timer = ctrl ? setTimeout(() => ctrl.abort(), TIMEOUT_MS) : null
  let res
  try {
    res = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: ctrl?.signal,
      cache: 'no-store',
    })
  } catch {
    throw new LinkError(0, '网络连接失败，请确认手机连上了店里的网络后重试')
  } finally {
    if (timer) clearTimeout(timer)
  }
  const json = await res.json().catch(() => null)
  if (res.ok && json) return json
  if (res.status === 422) throw new LinkError(422, '填写的内容有误，请检查后重试')
  throw new LinkError(res.status, typeof json?.detail === 'string' && json.detail ? json.detail : `服务暂时不可用（${res.status}），请稍后再试`)
}

// The token kept on the phone, so the next visit goes straight in.
const KEY = 'pellory.link.token'

export function storedToken() {
  try {
    return localStorage.getItem(KEY) || ''
  } catch {
    return ''
  }
}

export function storeToken(token) {
  try {
    if (token) localStorage.setItem(KEY, token)
    else localStorage.removeItem(KEY)
  } catch {
    // private browsing: the page still works for this visit
  }
}

/** "12.50" from cents, without floating point. */
export function yuan(cents) {
  const n = Math.trunc(Number(cents) || 0)
  const neg = n < 0
  const a = Math.abs(n)
  return `${neg ? '-' : ''}${Math.floor(a / 100)}.${String(a % 100).padStart(2, '0')}`
}

export const STATUS_TEXT = { PENDING: '待门店处理', CONFIRMED: '已发货', REJECTED: '门店未接单' }
