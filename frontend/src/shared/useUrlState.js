// Filters, sort and page kept in the address, so that leaving a screen and coming back (or reloading) keeps them.
// `useUrlState({ q: '', page: 1, all: false })` gives a reactive object read from the query at start and written
// back with `replace` on every change; values equal to their default are left out of the address. The last query
// of each screen is also remembered for the session, so coming back through the menu (an address without a query)
// finds the screen as it was left.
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

export function useUrlState(defaults, prefix = '') {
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
  // A screen opened from the menu with remembered filters shows them in its address too.
  if (source !== route.query && Object.keys(source).length) router.replace({ query: source })
  return state
}
