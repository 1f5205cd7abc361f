// Filters, sort and page kept in the address, so that leaving a screen and coming back (or reloading) keeps them.
// `useUrlState({ q: '', page: 1, all: false })` gives a reactive object read from the query at start and written
// back with `replace` on every change; values equal to their default are left out of the address.
import { reactive, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'

function fromQuery(raw, def) {
  if (raw === undefined || raw === null) return def
  const text = Array.isArray(raw) ? raw[0] : raw
  if (typeof def === 'number') return Number.isFinite(Number(text)) ? Number(text) : def
  if (typeof def === 'boolean') return text === '1'
  return String(text)
}

export function useUrlState(defaults, prefix = '') {
  const route = useRoute()
  const router = useRouter()
  const state = reactive(
    Object.fromEntries(Object.entries(defaults).map(([k, d]) => [k, fromQuery(route.query[prefix + k], d)])),
  )
  const path = route.path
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
      router.replace({ query })
    },
  )
  return state
}
