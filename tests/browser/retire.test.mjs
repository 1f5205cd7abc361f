// Retiring a product: disabled on the product screen it leaves order entry's product choice, a delete is refused
// with the lines that still name it, and enabled again it is back in order entry.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot } from './server.mjs'
import { useBossDesk, server, desk, call, toast, dialog } from './bossdesk.mjs'

useBossDesk('boss-retire-2026')

const PRODUCT = '12L 山泉试卖装'

const go = async (path, heading) => {
  await desk.goto(`${server.url}/web/index.html#${path}`)
  await desk.getByRole('heading', { name: heading, exact: true }).waitFor()
}

// The names order entry offers in the first line's product choice.
async function offered() {
  await go('/sale', '出库开单')
  const cell = desk.locator('[data-test=order-line]').first().locator('.pl-cell-product_id')
  await cell.locator('.el-select').click()
  const items = desk.locator('.el-select-dropdown__item:visible')
  await items.first().waitFor()
  const names = await items.allInnerTexts()
  await desk.keyboard.press('Escape')
  return names.join('\n')
}

test('a disabled product leaves order entry, a delete names its stock lines, and enabling brings it back', async () => {
  const id = (await call('POST', '/api/products', { name: PRODUCT, unit: '桶', standard_price: 900 })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: id, qty: 5 }] })
  assert.ok((await offered()).includes(PRODUCT))

  await go('/products', '产品资料')
  const row = desk.locator('.el-table__body tr', { hasText: PRODUCT })
  await row.getByRole('button', { name: '停用' }).click()
  await dialog(desk, '请确认').getByRole('button', { name: '停用' }).click()
  await toast(desk, `已停用 ${PRODUCT}，开单选不到它了`).waitFor()
  await row.waitFor({ state: 'detached' })

  assert.ok(!(await offered()).includes(PRODUCT), 'order entry no longer offers it')

  // Shown again on request, greyed, with the delete offered; the refusal names what still refers to it.
  await go('/products', '产品资料')
  await desk.getByText('显示已停用').click()
  await row.waitFor()
  assert.match(await row.getAttribute('class'), /is-off/)
  await row.getByRole('button', { name: '删除' }).click()
  await dialog(desk, '请确认').getByRole('button', { name: '删除' }).click()
  const refusal = dialog(desk, '未能完成')
  await refusal.getByText(`「${PRODUCT}」还有业务记录（库存流水 1 条）`).waitFor()
  await shot(desk, 'retire-product-refused')
  await refusal.getByRole('button', { name: '知道了' }).click()

  await row.getByRole('button', { name: '启用' }).click()
  await toast(desk, `已启用 ${PRODUCT}，单耗规则也一起恢复了`).waitFor()
  assert.doesNotMatch(await row.getAttribute('class'), /is-off/)
  assert.ok((await offered()).includes(PRODUCT), 'order entry offers it again')
})
