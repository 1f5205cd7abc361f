// Short lists edited in place (a customer's departments, the dictionaries): the rename prompt and the refusals of
// row actions. A refusal shows where it was asked for, in the prompt or under the row, not in a separate box.
import { reactive } from 'vue'
import { ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message-box/style/css'
import { notify } from './api.js'

/**
 * Asks for a new name. The prompt stays open on a refusal, with the server's reason under the name as typed.
 * `save(name)` makes the call (quiet) and resolves to its answer; `then()` runs once it is saved and closed.
 *   renameInPrompt({ message: '新的部门名称', title: `改名：${d.name}`, value: d.name, save: (name) => api.put(…), then: load })
 */
export async function renameInPrompt({ message, title, value, save, then }) {
  await ElMessageBox.prompt(message, title, {
    confirmButtonText: '保存',
    cancelButtonText: '取消',
    inputValue: value,
    closeOnClickModal: false,
    beforeClose: async (action, box, done) => {
      if (action !== 'confirm') return done()
      box.confirmButtonLoading = true
      try {
        notify(await save(box.inputValue))
        done()
        then?.()
      } catch (e) {
        box.editorErrorMessage = e.detail
      } finally {
        box.confirmButtonLoading = false
      }
    },
  }).catch(() => {})
}

/**
 * The refusals of row actions (disable, enable, delete), by row id, each kept under its row until that row is
 * tried again. `run(id, call, then)` makes the quiet call, shows its message and runs `then()` on success.
 */
export function useRowErrors() {
  const errors = reactive({})
  async function run(id, call, then) {
    delete errors[id]
    try {
      notify(await call())
      then?.()
    } catch (e) {
      if (e?.status === undefined) throw e
      if (e.status !== 401) errors[id] = e.detail
    }
  }
  return { errors, run }
}
