// The one way a form talks to the server. `useForm(blank)` keeps the typed values (`data`), the problems marked on
// fields and lines (`errors`, keyed by the server's paths: `name`, `items.1.qty`), and the refusal shown beside
// the form (`banner`). `submit(send)` runs the screen's call: a 422 marks the fields it names, any other refusal
// goes to the banner, and the form stays as typed. The first problem is scrolled into view.
//
//   const form = useForm({ name: '', price: '' })
//   form.open({ name: row.name })               // fill and show
//   form.submit(async () => {
//     if (!form.check({ name: checkText(form.data.name) })) return false   // client checks, same words as the server
//     notify(await api.post('/api/things', body, QUIET))
//   })                                           // resolves true once the call succeeded
import { reactive, ref, computed, nextTick, watch } from 'vue'
import { parseProblems } from './validate.js'

/** Options for a call whose refusal the form shows itself. */
export const QUIET = { quiet: true }

const clone = (v) => JSON.parse(JSON.stringify(v))

function valueAt(obj, path) {
  return path.split('.').reduce((o, k) => (o == null ? undefined : o[k]), obj)
}

/** Scrolls the first marked field, line or banner inside `root` (or the page) into view. */
export function revealFirstError(root = document) {
  nextTick(() => {
    const el = root.querySelector?.('.pl-form-banner, .is-error, .pl-cell-error')
    el?.scrollIntoView?.({ block: 'center', behavior: 'instant' })
  })
}

export function useForm(blank = {}) {
  const data = reactive(clone(blank))
  const errors = reactive({})
  const banner = ref('')
  const busy = ref(false)
  const visible = ref(false)
  let snapshot = JSON.stringify(data)
  // The value a marked field had when it was marked: editing it takes the mark away.
  const markedAt = {}

  const dirty = computed(() => JSON.stringify(data) !== snapshot)

  function clear() {
    for (const k of Object.keys(errors)) delete errors[k]
    banner.value = ''
  }

  function mark(path, message) {
    errors[path] = message
    markedAt[path] = JSON.stringify(valueAt(data, path) ?? null)
  }

  watch(
    () => JSON.stringify(data),
    () => {
      for (const path of Object.keys(errors)) {
        if (JSON.stringify(valueAt(data, path) ?? null) !== markedAt[path]) delete errors[path]
      }
    },
  )

  /** Sets the values (the blank ones, then `values`), forgets old problems and opens the form. */
  function open(values = {}) {
    for (const k of Object.keys(data)) delete data[k]
    Object.assign(data, clone(blank), clone(values))
    snapshot = JSON.stringify(data)
    clear()
    visible.value = true
  }

  function close() {
    visible.value = false
  }

  /**
   * Marks the problems of client checks: `checks` maps paths to results of checkQty/checkMoney/checkText.
   * Returns the values by path when all pass, or null after marking the failures.
   */
  function check(checks) {
    const values = {}
    let ok = true
    for (const [path, result] of Object.entries(checks)) {
      if (result.error) {
        mark(path, result.error)
        ok = false
      } else values[path] = result.value
    }
    if (!ok) revealFirstError()
    return ok ? values : null
  }

  /** Shows a server refusal on the form: the fields a 422 names, anything else in the banner. */
  function showRefusal(err) {
    if (err?.status === 422) {
      const loose = []
      for (const p of parseProblems(err.detail)) {
        if (p.path) mark(p.path, p.message)
        else loose.push(p.message)
      }
      // A path no field on screen shows still reaches the person, in the banner.
      const unseen = Object.keys(errors).filter((p) => !document.querySelector(`[data-path="${p}"]`))
      const all = [...loose, ...unseen.map((p) => `${p}：${errors[p]}`)]
      banner.value = all.join('；')
    } else {
      banner.value = err?.detail || '操作失败'
    }
    revealFirstError()
  }

  async function submit(send) {
    if (busy.value) return false
    clear()
    busy.value = true
    try {
      const result = await send()
      if (result === false) return false
      snapshot = JSON.stringify(data)
      return true
    } catch (err) {
      if (err?.status === undefined) throw err
      if (err.status !== 401) showRefusal(err)
      return false
    } finally {
      busy.value = false
    }
  }

  // Reactive, so that `form.visible`, `form.busy` and `form.banner` read as plain values in templates and props.
  return reactive({ data, errors, banner, busy, visible, dirty, open, close, clear, mark, check, submit, showRefusal })
}
