// The confirm step before a void or a delete, and the refusal box of row actions. `if (await confirmDanger('确定删除……？'))`
// resolves to true only when the user presses the confirm button; closing or cancelling resolves to false.
import { ElMessageBox } from 'element-plus'
import 'element-plus/es/components/message-box/style/css'

export async function confirmDanger(message, { title = '请确认', confirmText = '确定', danger = true } = {}) {
  try {
    await ElMessageBox.confirm(message, title, {
      confirmButtonText: confirmText,
      cancelButtonText: '取消',
      type: 'warning',
      confirmButtonClass: danger ? 'el-button--danger' : '',
      autofocus: false,
      closeOnClickModal: false,
    })
    return true
  } catch {
    return false
  }
}

/**
 * Runs a row action (a void, a disable, a delete) whose call is made with `{ quiet: true }`. A refusal is shown in
 * a box that stays until it is read, since there is no form to put it beside. Resolves to the answer, or null.
 */
export async function act(call) {
  try {
    return await call()
  } catch (e) {
    if (e?.status === undefined) throw e
    if (e.status !== 401) {
      await ElMessageBox.alert(e.detail, '未能完成', { type: 'error', confirmButtonText: '知道了' }).catch(() => {})
    }
    return null
  }
}
