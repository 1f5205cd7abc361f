// The logged-in account, kept in localStorage so a reload stays logged in. `session.perms` is refreshed from
// /api/auth/me at start, since the server re-reads permissions on every request.
import { reactive } from 'vue'

const KEY = 'pellory.session'

function load() {
  try {
    return JSON.parse(localStorage.getItem(KEY)) || {}
  } catch {
    return {}
  }
}

export const session = reactive({
  token: '',
  name: '',
  role: '',
  weight: null,
  weight_label: '',
  perms: [],
  must_change_pwd: false,
  ...load(),
})

function save() {
  localStorage.setItem(KEY, JSON.stringify(session))
}

export function setSession(values) {
  Object.assign(session, values)
  save()
}

export function clearSession() {
  Object.assign(session, { token: '', name: '', role: '', weight: null, weight_label: '', perms: [], must_change_pwd: false })
  localStorage.removeItem(KEY)
}
