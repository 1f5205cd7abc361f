// What the opening screens share: the state call, the template download (it needs the boss's token, so it is
// fetched and handed to the browser as a file), and the spreadsheet upload for the preview.
import { api, ApiError } from '../../../shared/api.js'
import { session, clearSession } from '../../../shared/session.js'

export const loadState = () => api.get('/api/opening', undefined, { quiet: true })

async function authed(path, init = {}) {
  const headers = { Accept: 'application/json', ...(init.headers ?? {}) }
  if (session.token) headers.Authorization = `Bearer ${session.token}`
  let res
  try {
    res = await fetch(path, { ...init, headers })
  } catch {
    throw new ApiError(0, '无法连接服务器，请检查网络或确认程序在运行')
  }
  if (res.status === 401) {
    clearSession()
    location.hash = '#/login'
  }
  return res
}

async function refusal(res, fallback) {
  const body = await res.json().catch(() => null)
  const d = body?.detail
  return new ApiError(res.status, typeof d === 'string' && d ? d : `${fallback}（HTTP ${res.status}）`)
}

export async function downloadTemplate() {
  const res = await authed('/api/opening/import/template')
  if (!res.ok) throw await refusal(res, '模板下载失败')
  const url = URL.createObjectURL(await res.blob())
  const a = document.createElement('a')
  a.href = url
  a.download = 'opening_template.xlsx'
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 10000)
}

export async function previewFile(file) {
  const body = new FormData()
  body.append('file', file)
  const res = await authed('/api/opening/import/preview', { method: 'POST', body })
  if (!res.ok) throw await refusal(res, '读取表格失败')
  return (await res.json()).data
}

/** "期初桶 3、大桶 存 2": container lines as a short text. */
export function bucketText(buckets) {
  return (buckets ?? [])
    .map((b) => `${b.dept_name ? `${b.dept_name} ` : ''}${b.container} ${b.qty < 0 ? `存 ${-b.qty}` : b.qty}`)
    .join('、')
}
