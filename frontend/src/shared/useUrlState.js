// Filters, sort and page kept in the address, so that leaving a screen and coming back (or reloading) keeps them.
// `useUrlState({ q: '', page: 1, all: false })` gives a reactive object read from the query at start and written
// back with `replace` on every change; values equal to their default are left out of the address. The last query
// of each screen is also remembered for the session, so coming back through the menu (an address without a query)
// finds the screen as it was left. A change of the address from outside, such as going back, is taken into the state.
import { reactive, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'

function fromQuery(raw, def) {
  if (raw === undefined || raw === null) return def
  const text = Array.isArray(raw) ? raw[0] : raw
  if (typeof def === 'number') return Number.isFinite(Number(text)) ? Number(text) : def
  if (typeof def === 'boolean') return text === '1'
  return String(text)
}

const remembered = (path) => {
  try {
    return JSON.parse(sessionStorage.getItem(`pellory.query.${path}`) ?? '{}')
  } catch {
    return {}
  }
}

// `onFollow`, when given, is called after the state has followed such a change, for a screen that loads only on a
// command of its own (a keyword applied with Enter) rather than on every change of its state.
export function useUrlState(defaults, prefix = '', onFollow = null) {
  const route = useRoute()
  const router = useRouter()
  const path = route.path
  const source = Object.keys(route.query).length ? route.query : remembered(path)
  const state = reactive(
    Object.fromEntries(Object.entries(defaults).map(([k, d]) => [k, fromQuery(source[prefix + k], d)])),
  )
  watch(
    () => ({ ...state }),
    (now) => {
      if (router.currentRoute.value.path !== path) return
      const query = { ...router.currentRoute.value.query }
      for (const [k, d] of Object.entries(defaults)) {
        const v = now[k]
        if (v === d || v === '' || v === null || v === undefined) delete query[prefix + k]
        else query[prefix + k] = typeof v === 'boolean' ? (v ? '1' : '0') : String(v)
      }
      sessionStorage.setItem(`pellory.query.${path}`, JSON.stringify(query))
      router.replace({ query })
    },
  )
  // The address changed from outside while the screen stays open (a link to the same screen, back and forward):
  // the state follows it. The state's own writes come back here equal and change nothing.
  watch(
    () => route.query,
    (query) => {
      if (route.path !== path) return
      if (!Object.keys(query).length) {
        // The menu entry of the screen already open: it stays as it is, and so does its address.
        const kept = remembered(path)
        if (Object.keys(kept).length) router.replace({ query: kept })
        return
      }
      let followed = false
      for (const [k, d] of Object.entries(defaults)) {
        const v = fromQuery(query[prefix + k], d)
        if (v !== state[k]) {
          state[k] = v
          followed = true
        }
      }
      if (followed && onFollow) onFollow()
    },
  )
  // A screen opened from the menu with remembered filters shows them in its address too.
  if (source !== route.query && Object.keys(source).length) router.replace({ query: source })
  return state
}
