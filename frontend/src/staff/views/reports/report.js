// Pieces shared by the report screens: month bounds, the statement's address for a customer and period, the XLSX
// download that carries the login token, and the words of a balance's sign.
import { ElMessage } from 'element-plus'
import { session, clearSession } from '../../../shared/session.js'

/** First and last day (`YYYY-MM-DD`) of a `YYYY-MM` month. */
export function monthBounds(month) {
  const [y, m] = month.split('-').map(Number)
  const last = new Date(y, m, 0).getDate()
  return { start: `${month}-01`, end: `${month}-${String(last).padStart(2, '0')}` }
}

/** Every day of a `YYYY-MM` month, for chart axes that show the quiet days too. */
export function monthDays(month) {
  const { end } = monthBounds(month)
  const n = Number(end.slice(8))
  return Array.from({ length: n }, (_, i) => `${month}-${String(i + 1).padStart(2, '0')}`)
}

/** The statement screen for a customer (and a department) over a period. */
export function statementLink({ customer, dept, from, to }) {
  const query = { customer: String(customer) }
  if (dept) query.dept = String(dept)
  if (from) query.from = from
  if (to) query.to = to
  return { path: '/report/statement', query }
}

/** A balance read the customer's way: what it owes, or what the shop holds for it. */
export const balanceWord = (cents) => (cents < 0 ? '预收/结余' : cents > 0 ? '应付' : '已结清')

function fileNameOf(res, fallback) {
  const cd = res.headers.get('Content-Disposition') || ''
  const star = /filename\*=UTF-8''([^;]+)/i.exec(cd)
  if (star) {
    try {
      return decodeURIComponent(star[1])
    } catch {
      // fall through to the plain name
    }
  }
  const plain = /filename="?([^";]+)"?/i.exec(cd)
  return plain ? plain[1] : fallback
}

/**
 * Downloads a file from an endpoint that needs the login token (a link cannot carry it). A refusal shows the
 * server's reason; a 401 ends the session as every other call does. Resolves true when the file was handed over.
 */
export async function downloadWithToken(url, fallbackName) {
  const headers = {}
  if (session.token) headers.Authorization = `Bearer ${session.token}`
  let res
  try {
    res = await fetch(url, { headers })
  } catch {
    ElMessage.error('无法连接服务器，请检查网络或确认程序在运行')
    return false
  }
  if (res.status === 401) {
    clearSession()
    location.hash = '#/login'
    return false
  }
  if (!res.ok) {
    const body = await res.json().catch(() => null)
    const d = body?.detail
    ElMessage.error({ message: typeof d === 'string' && d ? d : `导出没有完成（HTTP ${res.status}）`, grouping: true })
    return false
  }
  const blob = await res.blob()
  const href = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = href
  a.download = fileNameOf(res, fallbackName)
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(href), 10000)
  return true
}
