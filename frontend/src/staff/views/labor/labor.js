// Pieces shared by the labor screens: permission checks, clock times and hour texts, and the workers list.
import { api } from '../../../shared/api.js'
import { session } from '../../../shared/session.js'
import { can } from '../../../shared/perms.js'

export const allowed = (need) => can(session.perms, need)
export const isBoss = () => (session.perms || []).includes('*')

const pad = (n) => String(n).padStart(2, '0')

/** The local time now as the clock takes it, "08:30". */
export function nowTime(date = new Date()) {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`
}

export const minutesOf = (hhmm) => {
  const [h, m] = String(hhmm).split(':').map(Number)
  return h * 60 + m
}

/** "2 小时 15 分", "45 分", "0 分". */
export function spanText(minutes) {
  const m = Math.max(0, Math.floor(minutes))
  const h = Math.floor(m / 60)
  const r = m % 60
  if (!h) return `${r} 分`
  return r ? `${h} 小时 ${r} 分` : `${h} 小时`
}

/** Paid hours with at least one decimal digit, as the server writes them ("2.0", "1.42"). */
export function hoursText(h) {
  const n = Number(h ?? 0)
  return Number.isInteger(n) ? n.toFixed(1) : String(Math.round(n * 100) / 100)
}

/** A stint's time range, "08:00–12:00" or "13:00–未收工". */
export const rangeText = (s) => `${s.clock_in}–${s.clock_out ?? '未收工'}`

/** The clock time typed in a form, "8:05" → "08:05"; null when it is not one. */
export function normalTime(text) {
  const m = /^([01]?\d|2[0-3]):([0-5]\d)$/.exec(String(text ?? '').trim())
  return m ? `${pad(Number(m[1]))}:${m[2]}` : null
}

/** Workers for pickers (all of them, disabled ones last); an empty list when the call fails. */
export async function fetchWorkers(all = true) {
  try {
    return (await api.get('/api/labor/workers', all ? { all: 1 } : {}, { quiet: true })).data ?? []
  } catch {
    return []
  }
}
