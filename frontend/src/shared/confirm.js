// The confirm step before a void or a delete: `if (await confirmDanger('确定删除……？')) …`. Resolves to true only
// when the user presses the confirm button; closing or cancelling resolves to false.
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
