// The hint under a record's name when another record on screen already bears it. Two customers or products may
// share a name on purpose, so it warns without refusing and names the other one's code.
import { computed } from 'vue'

/** `rows()` gives the records on screen, `form` is the useForm being edited (`id` null when new), `noun` 客户 / 产品 / 耗材. */
export function useSameName(rows, form, noun) {
  return computed(() => {
    const n = form.data.name.trim()
    const other = n && rows().find((r) => r.name === n && r.id !== form.data.id)
    return other ? `已有同名${noun}（编码 ${other.code}），仍可保存` : ''
  })
}
