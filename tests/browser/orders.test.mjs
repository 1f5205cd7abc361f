// Sales: an order entered on a phone for a customer kept by department, found in the order list with what it still
// owes, then voided; on a PC, the customer's last order repeated and a refused line kept as typed.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, pick } from './bossdesk.mjs'

useBossDesk('boss-orders-2026')

const PRODUCT = '18.9L 城西专供水'
let product, customer, phone

// Seeded once, inside the first test, so that the shared setup has signed in first.
async function seed() {
  product = (await call('POST', '/api/products', {
    name: PRODUCT, container: '三环桶', unit: '桶', is_returnable: 1, standard_price: 1200, default_deposit: 3000,
  })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: product, qty: 20, batch_no: 'B20' }] })
  customer = (await call('POST', '/api/customers', { name: '城西医院', phone: '13900002222', dept_mode: 1 })).data.id
  for (const name of ['内科', '外科']) await call('POST', `/api/customers/${customer}/depts`, { name })
}

const stockOf = async (id) => (await call('GET', '/api/stock')).data.find((r) => r.product_id === id).balance

test('on a phone: an order for a department customer, refused then saved, listed with its unpaid amount, voided', async () => {
  await seed()
  phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  phone.setDefaultTimeout(30000)
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/sale`)
  await phone.getByRole('heading', { name: '出库开单' }).waitFor()

  // Found by part of its phone number through the server's keyword search.
  await phone.getByRole('combobox', { name: '客户' }).click()
  await phone.keyboard.type('0000222')
  await phone.locator('.el-select-dropdown__item:visible', { hasText: '城西医院' }).click()
  const line = phone.locator('[data-test=order-line]').first()
  await line.locator('[data-path="items.0.dept_id"]').waitFor()
  await pick(phone, line.locator('.pl-cell-product_id'), PRODUCT)
  await pick(phone, line.locator('.pl-cell-dept_id'), '内科')
  // The customer's effective price shows in the empty price cell.
  assert.equal(await line.getByLabel('单价').getAttribute('placeholder'), '12.00')
  await line.getByLabel('数量').fill('50')
  await line.getByLabel('回桶').fill('1')
  await phone.getByLabel('实收金额').fill('40')

  // More than in stock: the server's words beside the save button, everything kept as typed.
  await phone.getByRole('button', { name: '保存出库' }).click()
  const banner = phone.locator('.pl-form-banner', { hasText: `${PRODUCT} 库存不足（现存 20桶，本次需 50桶）` })
  await banner.waitFor()
  const box = await banner.boundingBox()
  assert.ok(box.y >= 0 && box.y + box.height <= PHONE.height, `refusal at ${box.y}`)
  assert.equal(await line.getByLabel('数量').inputValue(), '50')
  assert.equal(await line.getByLabel('回桶').inputValue(), '1')
  assert.equal(await phone.getByLabel('实收金额').inputValue(), '40')
  await shot(phone, 'orders-phone-refused')

  // 3 at 12.00, and two containers more lent at 30.00: 36.00 + 60.00 (the deposit an estimate until saved).
  await line.getByLabel('数量').fill('3')
  const totals = phone.locator('[data-test=totals]')
  await totals.getByText('￥96.00').waitFor()
  assert.match(await totals.innerText(), /押金（估）\s*￥60\.00/)
  await phone.getByRole('button', { name: '保存出库' }).click()
  const saved = phone.locator('[data-test=saved]')
  await saved.getByText('应收 ￥96.00').waitFor()
  const orderNo = (await saved.locator('a').innerText()).trim()
  assert.match(orderNo, /^SO\d{8}\d{4}$/)
  assert.equal(await stockOf(product), 17)
  await shot(phone, 'orders-phone-saved')

  // The link opens the order in the list, with its department line and what is still owed.
  await saved.locator('a').click()
  const drawer = phone.locator('.order-detail')
  await drawer.getByText(`出库单 ${orderNo}`).waitFor()
  await drawer.locator('[data-test=detail-item]', { hasText: '内科' }).waitFor()
  await shot(phone, 'orders-phone-detail')
  await drawer.getByRole('button', { name: /关闭|Close/ }).click()
  const card = phone.locator('.rb-card', { hasText: orderNo })
  await card.getByText('未付 ￥56.00').waitFor()
  await card.getByText('￥96.00').waitFor()
  await shot(phone, 'orders-phone-list')

  await card.getByRole('button', { name: '红冲' }).click()
  await phone.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '红冲' }).click()
  await toast(phone, '已红冲，库存与欠桶已回滚；本单关联收款 ￥40.00 已同步红冲').waitFor()
  await card.getByText('已红冲').first().waitFor()
  assert.equal(await card.getByRole('button', { name: '红冲' }).count(), 0)
  assert.equal(await stockOf(product), 20)
  await shot(phone, 'orders-phone-voided')
  await phone.close()
})

test('on a PC: the last order repeated into the lines, Enter adds a line, a 422 marks the cell it names; batch mode offers batches in stock', async () => {
  await call('POST', '/api/outbound', {
    customer_id: customer, driver: '老王', items: [
      { product_id: product, qty: 2, returned_qty: 2, dept_id: (await call('GET', `/api/customers/${customer}/depts`)).data[1].id },
    ],
  })
  await desk.goto(`${server.url}/web/index.html#/sale`)
  await desk.getByRole('heading', { name: '出库开单' }).waitFor()
  await desk.getByRole('combobox', { name: '客户' }).click()
  await desk.keyboard.type('城西')
  await desk.locator('.el-select-dropdown__item:visible', { hasText: '城西医院' }).click()
  await desk.locator('[data-path="items.0.dept_id"]').waitFor()
  await desk.getByRole('button', { name: '重复上一单' }).click()
  const lines = desk.locator('[data-test=order-line]')
  await lines.first().locator('.pl-cell-dept_id').getByText('外科').waitFor()
  assert.equal(await lines.count(), 1)
  assert.equal(await lines.first().getByLabel('数量').inputValue(), '2')
  assert.equal(await lines.first().getByLabel('回桶').inputValue(), '2')
  await lines.first().getByLabel('单价').press('Enter')
  await lines.nth(1).waitFor()
  assert.equal(await lines.count(), 2)

  await lines.nth(1).locator('.pl-cell-product_id .el-select').click()
  await desk.locator('.el-select-dropdown__item:visible', { hasText: PRODUCT }).click()
  await pick(desk, lines.nth(1).locator('.pl-cell-dept_id'), '内科')
  await lines.nth(1).getByLabel('数量').fill('1')
  await desk.route('**/api/outbound', (route) => route.request().method() === 'POST'
    ? route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ detail: 'items.1.damaged_out：不能超过 1000000000' }) })
    : route.continue())
  await lines.nth(1).getByLabel('数量').press('Control+Enter')
  await desk.locator('[data-path="items.1.damaged_out"]').getByText('不能超过 1000000000').waitFor()
  assert.equal(await desk.locator('[data-path="items.0.damaged_out"] .pl-cell-error').count(), 0)
  assert.equal(await lines.nth(1).getByLabel('数量').inputValue(), '1')
  await desk.unroute('**/api/outbound')
  await shot(desk, 'orders-pc-entry')

  await desk.goto(`${server.url}/web/index.html#/orders`)
  await desk.getByRole('heading', { name: '出库单', exact: true }).waitFor()
  await desk.locator('.el-table__body tr', { hasText: '城西医院' }).first().waitFor()
  await shot(desk, 'orders-pc-list')

  // With the batch-number mode on, a line offers the product's batches with what is left of each: 20 in, 2 sold
  // (the voided order's 3 no longer count).
  await desk.locator('.el-switch', { hasText: '批号系统' }).click()
  await toast(desk, '批号系统已打开').waitFor()
  await desk.goto(`${server.url}/web/index.html#/sale`)
  await desk.getByRole('heading', { name: '出库开单' }).waitFor()
  await pick(desk, desk.locator('[data-test=order-line] .pl-cell-product_id'), PRODUCT)
  await desk.getByRole('combobox', { name: '批号' }).click()
  await desk.locator('.el-select-dropdown__item:visible', { hasText: 'B20（剩 18）' }).waitFor()
  await desk.keyboard.press('Escape')
  await call('POST', '/api/outbound/batch-toggle')
})
