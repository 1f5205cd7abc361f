// The three honest states of a list: loading (before the first answer nothing is counted), failed (with the reason
// and 重试), and loaded (empty or not). `useList(() => api.get(...))` gives a reactive object (`rows`, `status`,
// `error`, `load`) that keeps the last answer's rows while reloading.
import { ref, computed, reactive } from 'vue'
import { api } from './api.js'

export function useList(fetchRows) {
  const rows = ref([])
  const loading = ref(false)
  const error = ref('')
  const loaded = ref(false)
  let seq = 0

  async function load() {
    const mine = ++seq
    loading.value = true
    try {
      const res = await fetchRows()
      if (mine !== seq) return
      rows.value = Array.isArray(res) ? res : res?.data ?? []
      error.value = ''
      loaded.value = true
    } catch (e) {
      if (mine === seq) error.value = e?.detail || '加载失败'
    } finally {
      if (mine === seq) loading.value = false
    }
  }
  const status = computed(() => (error.value ? 'error' : !loaded.value ? 'loading' : rows.value.length ? 'ready' : 'empty'))
  return reactive({ rows, loading, error, loaded, status, load })
}

/** A list read quietly from one path: the list shows its own failure with 重试, so no toast. */
export const listOf = (path, params) => useList(() => api.get(path, typeof params === 'function' ? params() : params, { quiet: true }))
