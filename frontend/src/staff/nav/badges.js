// Counts shown beside menu entries (pending customer orders, expiring archive items). A menu entry that wants one
// carries `badge: async () => number`; the shell polls every such entry the account may open while it is shown,
// and a screen that changes the count calls refreshBadges() so that the menu follows at once.
import { reactive } from 'vue'
import { session } from '../../shared/session.js'
import { can } from '../../shared/perms.js'

export const badgeCounts = reactive({})
const POLL_MS = 20000
let timer = null
let entries = []

export async function refreshBadges() {
  await Promise.all(
    entries
      .filter((e) => session.token && can(session.perms, e.need))
      .map(async (e) => {
        try {
          const n = Number(await e.badge())
          badgeCounts[e.path] = Number.isFinite(n) && n > 0 ? n : 0
        } catch {
          // A failed count keeps the last one shown; the next poll tries again.
        }
      }),
  )
}

/** Starts polling the badge of every entry in `screens` that has one; returns the stop function. */
export function startBadges(screens) {
  entries = screens.filter((s) => typeof s.badge === 'function')
  if (!entries.length) return () => {}
  refreshBadges()
  clearInterval(timer)
  timer = setInterval(() => {
    if (document.visibilityState !== 'hidden') refreshBadges()
  }, POLL_MS)
  return () => clearInterval(timer)
}
