// Data entry: refusals reach the field or line they concern, typed numbers are kept as typed, the keyboard
// works, and a list tells loading, failure and emptiness apart.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, dialog, pick } from './bossdesk.mjs'

useBossDesk('boss-entry-2026')

const go = async (page, path, heading) => {
  await page.goto(`${server.url}/web/index.html#${path}`)
  await page.getByRole('heading', { name: heading, exact: true }).waitFor()
}

test('a 422 naming line 2 of an inbound marks that line\'s cell, and the lines stay as typed', async () => {
  const [a, b] = (await call('GET', '/api/products')).data
  await go(desk, '/stock', '库存')
  await desk.getByRole('button', { name: '入库', exact: true }).click()
  const form = dialog(desk, '入库')
  await pick(desk, form.locator('[data-test=inbound-line]').nth(0), a.name)
  await form.getByLabel('数量').nth(0).fill('5')
  await form.getByRole('button', { name: '加一行' }).click()
  await pick(desk, form.locator('[data-test=inbound-line]').nth(1), b.name)
  await form.getByLabel('数量').nth(1).fill('7')
  // The server's own wording of a bound on the second line.
  await desk.route('**/api/stock/inbound', (route) =>
    route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ detail: 'items.1.qty：不能超过 1000000000' }) }),
  )
  await form.getByRole('button', { name: '确认入库' }).click()
  const cell = form.locator('[data-path="items.1.qty"]')
  await cell.getByText('不能超过 1000000000').waitFor()
  assert.equal(await form.locator('[data-path="items.0.qty"] .pl-cell-error').count(), 0)
  assert.equal(await form.getByLabel('数量').nth(1).inputValue(), '7')
  assert.equal(await desk.locator('.el-message').count(), 0, 'no toast for a form refusal')
  await shot(desk, 'entry-inbound-line-refused')
  await desk.unroute('**/api/stock/inbound')

  // Client checks say the same thing before any call: a price with three decimals, a quantity past the bound.
  await form.getByLabel('进价').nth(0).fill('1.005')
  await form.getByLabel('数量').nth(1).fill('99999999999999')
  await form.getByRole('button', { name: '确认入库' }).click()
  await form.locator('[data-path="items.0.price"]').getByText('最多两位小数').waitFor()
  await form.locator('[data-path="items.1.qty"]').getByText('不能超过 1000000000').waitFor()
  assert.equal(await form.getByLabel('数量').nth(1).inputValue(), '99999999999999')
  await form.getByRole('button', { name: '取消' }).click()
})

test('Enter adds a line on the last line, Ctrl+Enter and Enter submit', async () => {
  const product = (await call('GET', '/api/products')).data[0]
  await go(desk, '/stock', '库存')
  await desk.getByRole('button', { name: '入库', exact: true }).click()
  const form = dialog(desk, '入库')
  await pick(desk, form.locator('[data-test=inbound-line]').nth(0), product.name)
  await form.getByLabel('数量').nth(0).fill('4')
  await form.getByLabel('批号').nth(0).press('Enter')
  await form.locator('[data-test=inbound-line]').nth(1).waitFor()
  // The new line has the focus; a filterable picker takes its first match on Enter.
  await form.locator('[data-test=inbound-line]').nth(1).locator('.el-select').click()
  await desk.keyboard.type(product.code)
  await desk.keyboard.press('Enter')
  await form.locator('[data-test=inbound-line]').nth(1).locator('.el-select', { hasText: product.name }).waitFor()
  await form.getByLabel('数量').nth(1).fill('6')
  await form.getByLabel('数量').nth(1).press('Control+Enter')
  await toast(desk, '已入库 2 项共 10 件').waitFor()
  await form.waitFor({ state: 'hidden' })

  await go(desk, '/customers', '客户资料')
  await desk.getByRole('button', { name: '新建客户' }).click()
  const cust = dialog(desk, '新建客户')
  await cust.getByLabel('名称').fill('回车客户')
  await cust.getByLabel('名称').press('Enter')
  await toast(desk, '客户已添加').waitFor()
  await cust.waitFor({ state: 'hidden' })

  // Esc on a changed form asks first; cancelling the question keeps what was typed.
  await desk.getByRole('button', { name: '新建客户' }).click()
  await cust.getByLabel('名称').fill('还没保存')
  await desk.keyboard.press('Escape')
  const ask = dialog(desk, '放弃填写')
  await ask.getByRole('button', { name: '取消' }).click()
  await ask.waitFor({ state: 'detached' })
  assert.equal(await cust.getByLabel('名称').inputValue(), '还没保存')
  await desk.keyboard.press('Escape')
  await ask.getByRole('button', { name: '放弃' }).click()
  await cust.waitFor({ state: 'hidden' })
})

test('a number typed beyond the limit is refused beside the field, not changed', async () => {
  await go(desk, '/materials', '耗材')
  await desk.getByRole('button', { name: '新增耗材' }).click()
  const form = dialog(desk, '新增耗材')
  await form.getByLabel('名称').fill('大数耗材')
  await form.getByLabel('安全库存').fill('99999999999999999')
  await form.getByLabel('参考单价').fill('99999999999999999999')
  await form.getByRole('button', { name: '保存' }).click()
  await form.locator('[data-path=safety_stock]').getByText('不能超过 1000000000').waitFor()
  await form.locator('[data-path=unit_price]').getByText('不能超过 10000000000.00').waitFor()
  assert.equal(await form.getByLabel('安全库存').inputValue(), '99999999999999999')
  assert.equal(await form.getByLabel('参考单价').inputValue(), '99999999999999999999')
  // Blank names are refused the same way, before the call.
  await form.getByLabel('名称').fill('   ')
  await form.getByLabel('安全库存').fill('0.5')
  await form.getByLabel('参考单价').fill('')
  await form.getByRole('button', { name: '保存' }).click()
  await form.locator('[data-path=name]').getByText('名称不能为空').waitFor()
  await shot(desk, 'entry-material-refused')
  await form.getByRole('button', { name: '取消' }).click()
  assert.ok(!(await call('GET', '/api/materials?active_only=0')).data.some((m) => m.name.trim() === '' || m.name === '大数耗材'))
})

test('on a phone, a 400 shows at the top of the dialog without scrolling, and what was typed stays', async () => {
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  const taken = (await call('GET', '/api/products')).data[0]
  await go(phone, '/products', '产品资料')
  await phone.getByRole('button', { name: '新建产品' }).click()
  const form = dialog(phone, '新建产品')
  await form.getByLabel('名称', { exact: true }).fill('重复编码的桶')
  await form.getByLabel('编码').fill(taken.code)
  await form.getByLabel('备注').fill('放在最下面的备注')
  await form.getByLabel('备注').scrollIntoViewIfNeeded()
  await form.getByRole('button', { name: '添加' }).click()
  const banner = form.locator('.pl-form-banner')
  await banner.waitFor()
  assert.ok(await banner.isVisible())
  const box = await banner.boundingBox()
  assert.ok(box.y >= 0 && box.y + box.height <= PHONE.height, `banner at ${box.y}`)
  assert.equal(await form.getByLabel('名称', { exact: true }).inputValue(), '重复编码的桶')
  assert.equal(await form.getByLabel('备注').inputValue(), '放在最下面的备注')
  await shot(phone, 'entry-phone-product-refused')
  await phone.close()
})

test('a failed load shows the failure with 重试; an empty result names the filter', async () => {
  let fail = true
  await desk.route('**/api/customers?*', (route) =>
    fail
      ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: '服务器内部错误，请把刚才的操作步骤告诉管理员' }) })
      : route.continue(),
  )
  await go(desk, '/customers', '客户资料')
  const failed = desk.getByRole('alert').filter({ hasText: '加载失败' })
  await failed.waitFor()
  assert.equal(await desk.getByText('还没有客户').count(), 0)
  await shot(desk, 'entry-customers-failed')
  fail = false
  await failed.getByRole('button', { name: '重试' }).click()
  await desk.locator('.el-table__body tr', { hasText: '回车客户' }).waitFor()
  await desk.unroute('**/api/customers?*')

  await desk.getByLabel('查找客户').fill('不存在的名字')
  await desk.getByLabel('查找客户').press('Enter')
  await desk.getByText('没有符合「不存在的名字」的客户').waitFor()
  // The filter is in the address, so a reload keeps it.
  assert.match(decodeURIComponent(desk.url()), /q=不存在的名字/)
  await desk.reload()
  await desk.getByText('没有符合「不存在的名字」的客户').waitFor()
  // Leaving through the menu and coming back finds the same filter.
  await desk.getByRole('menuitem', { name: '产品资料' }).click()
  await desk.getByRole('heading', { name: '产品资料', exact: true }).waitFor()
  await desk.getByRole('menuitem', { name: '客户资料' }).click()
  await desk.getByText('没有符合「不存在的名字」的客户').waitFor()
  assert.equal(await desk.getByLabel('查找客户').inputValue(), '不存在的名字')
  // The menu entry of the open screen keeps it; an address typed for the same screen is followed, and so is going back.
  await desk.getByRole('menuitem', { name: '客户资料' }).click()
  await desk.getByText('没有符合「不存在的名字」的客户').waitFor()
  assert.match(decodeURIComponent(desk.url()), /q=不存在的名字/)
  await desk.evaluate(() => { location.hash = `#/customers?q=${encodeURIComponent('回车客户')}` })
  await desk.locator('.el-table__body tr', { hasText: '回车客户' }).waitFor()
  assert.equal(await desk.getByLabel('查找客户').inputValue(), '回车客户')
  await desk.goBack()
  await desk.getByText('没有符合「不存在的名字」的客户').waitFor()
  assert.equal(await desk.getByLabel('查找客户').inputValue(), '不存在的名字')
})

test('dates are typed as YYYY-MM-DD, and a range typed backwards is swapped', async () => {
  await go(desk, '/production', '生产')
  const from = desk.getByPlaceholder('开始日期')
  const to = desk.getByPlaceholder('结束日期')
  await from.fill('2026-03-31')
  await from.press('Enter')
  await to.fill('2026-03-01')
  await to.press('Enter')
  await desk.keyboard.press('Escape')
  await desk.waitForFunction(() => /from=2026-03-01/.test(location.hash) && /to=2026-03-31/.test(location.hash))
  assert.equal(await from.inputValue(), '2026-03-01')
  assert.equal(await to.inputValue(), '2026-03-31')
  await desk.getByText('没有符合条件的记录').waitFor()
})

test('on a phone, a material is disabled, enabled, disabled again and deleted, each step confirmed', async () => {
  const made = (await call('POST', '/api/materials', { name: '试用标签', category: '其他', unit: '张' })).data
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await go(phone, '/materials', '耗材')
  const card = () => phone.locator('.pl-card', { hasText: '试用标签' })
  // A second material of the same name is allowed, with a warning beside the name.
  await phone.getByRole('button', { name: '新增耗材' }).click()
  const form = dialog(phone, '新增耗材')
  await form.getByLabel('名称').fill('试用标签')
  await form.getByText(`已有同名耗材（编码 ${made.code ?? ''}`).waitFor()
  await form.getByRole('button', { name: '取消' }).click()

  await card().getByRole('button', { name: '停用' }).click()
  await dialog(phone, '请确认').getByRole('button', { name: '停用' }).click()
  await card().waitFor({ state: 'detached' })
  await phone.getByRole('button', { name: /筛选/ }).click()
  await phone.getByText('含已停用').click()
  await phone.getByRole('button', { name: '完成' }).click()
  await card().getByText('已停用').waitFor()
  await card().getByRole('button', { name: '启用' }).click()
  await card().getByRole('button', { name: '停用' }).waitFor()
  await card().getByRole('button', { name: '停用' }).click()
  await dialog(phone, '请确认').getByRole('button', { name: '停用' }).click()
  await card().getByRole('button', { name: '删除' }).click()
  await dialog(phone, '请确认').getByRole('button', { name: '删除' }).click()
  await card().waitFor({ state: 'detached' })
  assert.ok(!(await call('GET', '/api/materials?active_only=0')).data.some((m) => m.id === made.id))
  await phone.close()
})

test('a refused setting shows beside the shop name or the new setting, which keep what was typed', async () => {
  await go(desk, '/settings', '系统设置')
  await desk.route('**/api/system/settings', (route) => route.request().method() === 'PUT'
    ? route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ detail: '仅老板可改参数' }) })
    : route.continue())
  await desk.getByLabel('店名').fill('清泉水站')
  await desk.getByRole('button', { name: '保存' }).first().click()
  await desk.locator('.pl-form-banner', { hasText: '仅老板可改参数' }).first().waitFor()
  assert.equal(await desk.getByLabel('店名').inputValue(), '清泉水站')
  await desk.getByLabel('新参数名').fill('print_copies')
  await desk.getByLabel('新参数值').fill('2')
  await desk.getByRole('button', { name: '添加' }).click()
  await desk.locator('[data-path=key]').getByRole('alert').filter({ hasText: '仅老板可改参数' }).waitFor()
  assert.equal(await desk.getByLabel('新参数名').inputValue(), 'print_copies')
  await shot(desk, 'desktop-settings-refused')
  await desk.unroute('**/api/system/settings')
})
