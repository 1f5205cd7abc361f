// Business days are `YYYY-MM-DD` texts in the shop's local time; every date picker and default range uses these.

const pad = (n) => String(n).padStart(2, '0')

/** `YYYY-MM-DD` of a Date in local time. */
export function dayOf(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

export function today() {
  return dayOf(new Date())
}

/** The day `n` calendar days after `day` (negative n goes back). */
export function addDays(day, n) {
  const [y, m, d] = day.split('-').map(Number)
  return dayOf(new Date(y, m - 1, d + n))
}

/** First day of the month that contains `day`. */
export function monthStart(day) {
  return `${day.slice(0, 7)}-01`
}
