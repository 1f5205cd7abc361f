// The one API client. `api.get(path, params)`, `api.post(path, body)`, `api.put(...)`, `api.del(...)` resolve to
// the whole answer (`data`, `message`, and for record lists `total`/`summary`/`days`). They send the login token
// as a Bearer header. A failed call rejects with an ApiError (status + the server's `detail`); a 401 also ends the
// session and returns to the login screen. Without `{ quiet: true }` the refusal also shows as a toast, which is
// only for calls made in the background. A form passes QUIET (useForm.js) and lets useForm put the refusal beside
// its fields; a list reads quietly and shows its own failure with 重试 (useList.js); a row action uses act()
// (confirm.js). `{ auth: false }` is for calls made without a login (the login itself).
import { ElMessage } from 'element-plus'
import 'element-plus/es/components/message/style/css'
import { session, clearSession } from './session.js'

export class ApiError extends Error {
  constructor(status, detail) {
    super(detail)
    this.status = status
    this.detail = detail
  }
}

let onUnauthorized = () => {}

/** The staff app registers what a 401 does (go to the login screen, with the reason). */
export function setUnauthorizedHandler(fn) {
  onUnauthorized = fn
}

function detailOf(body, status) {
  const d = body?.detail
  if (typeof d === 'string' && d) return d
  if (d !== undefined && d !== null) return Array.isArray(d) ? d.map((x) => x?.msg ?? String(x)).join('；') : String(d)
  return `服务器返回异常（HTTP ${status}）`
}

async function request(method, path, { params, body, quiet = false, auth = true, headers = {} } = {}) {
  let url = path.startsWith('/') ? path : `/${path}`
  if (params) {
    const qs = new URLSearchParams()
    for (const [k, v] of Object.entries(params)) {
      if (v !== undefined && v !== null && v !== '') qs.append(k, String(v))
    }
    const s = qs.toString()
    if (s) url += (url.includes('?') ? '&' : '?') + s
  }
  const h = { Accept: 'application/json', ...headers }
  if (auth && session.token) h.Authorization = `Bearer ${session.token}`
  if (body !== undefined) h['Content-Type'] = 'application/json'

  let res
  try {
    res = await fetch(url, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) })
  } catch {
    const err = new ApiError(0, '无法连接服务器，请检查网络或确认程序在运行')
    if (!quiet) ElMessage.error(err.detail)
    throw err
  }
  let json = null
  try {
    json = await res.json()
  } catch {
    json = null
  }
  if (res.ok && json) return json

  const err = new ApiError(res.status, res.ok ? '服务器返回的内容无法识别' : detailOf(json, res.status))
  if (res.status === 401 && auth) {
    clearSession()
    onUnauthorized(err.detail)
  } else if (!quiet) {
    ElMessage.error({ message: err.detail, grouping: true })
  }
  throw err
}

export const api = {
  get: (path, params, opts) => request('GET', path, { ...opts, params }),
  post: (path, body, opts) => request('POST', path, { ...opts, body }),
  put: (path, body, opts) => request('PUT', path, { ...opts, body }),
  del: (path, opts) => request('DELETE', path, opts),
}

/** Shows a write's `message` ("已保存", "账号已创建", …) as the server worded it. */
export function notify(answer, fallback = '操作成功') {
  ElMessage.success(answer?.message || fallback)
}
