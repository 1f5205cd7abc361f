// Containers coming back: on a phone the driver opens the waiting delivery, records the containers collected and
// a damaged one with the signer's name, and the order leaves the waiting list; on a PC, a return booked at the
// shop shows what the customer owed before and is listed with its void.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, pick } from './bossdesk.mjs'

useBossDesk('boss-returns-2026')

const PRODUCT = '18.9L 回执桶装水'
let product, customer, order

async function seed() {
  product = (await call('POST', '/api/products', {
    name: PRODUCT, container: '回执桶', unit: '桶', is_returnable: 1, standard_price: 1200, default_deposit: 3000,
  })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: product, qty: 30 }] })
  customer = (await call('POST', '/api/customers', { name: '河东茶馆', phone: '13900003333' })).data.id
  order = (await call('POST', '/api/outbound', {
    customer_id: customer, driver: '小李', delivery: 1, items: [{ product_id: product, qty: 5, returned_qty: 1 }],
  })).data
}

test('on a phone: the waiting order opened, 3 collected and 1 damaged with the signer, then gone from the list', async () => {
  await seed()
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  phone.setDefaultTimeout(30000)
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/deliveries`)
  await phone.getByRole('heading', { name: '送达回执' }).waitFor()
  await phone.getByLabel('送货人').fill('小李')
  await phone.getByLabel('送货人').press('Enter')
  const card = phone.getByRole('button', { name: `打开 ${order.order_no}` })
  await card.waitFor()
  await shot(phone, 'returns-phone-waiting')
  await card.click()

  const line = phone.locator('[data-test=receipt-line]')
  await line.waitFor()
  // The steppers start at the line's recorded totals: 1 collected when the order was made.
  const collected = line.getByRole('textbox', { name: '回桶（回执桶）' })
  assert.equal(await collected.inputValue(), '1')
  assert.ok(await line.getByRole('button', { name: '回桶（回执桶） 减 1' }).isDisabled())
  for (let i = 0; i < 3; i++) await line.getByRole('button', { name: '回桶（回执桶） 加 1' }).click()
  await line.getByRole('button', { name: '破桶 加 1' }).click()
  assert.equal(await collected.inputValue(), '4')
  await phone.getByLabel('签收人').fill('王老板')
  await phone.getByLabel('现场收款').fill('20')
  assert.equal(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true)
  await shot(phone, 'returns-phone-door')
  await phone.getByRole('button', { name: '确认回执' }).click()
  await toast(phone, '回执完成，回执桶 收 3 只，破桶 1 只已记损耗，收款 ￥20.00').waitFor()
  await phone.getByText('没有待回执的送货单').waitFor()
  assert.equal(await phone.getByRole('button', { name: `打开 ${order.order_no}` }).count(), 0)

  const detail = (await call('GET', `/api/outbound/${order.id}`)).data
  assert.equal(detail.sign_name, '王老板')
  assert.equal(detail.items[0].returned_qty, 4)
  assert.equal(detail.items[0].damaged_return, 1)
  assert.equal(detail.paid_amount, 2000)
  await shot(phone, 'returns-phone-done')
  await phone.close()
})

test('on a PC: a return at the shop shows what was owed, is listed and voided', async () => {
  await desk.goto(`${server.url}/web/index.html#/returns`)
  await desk.getByRole('heading', { name: '回桶' }).waitFor()
  await desk.getByRole('combobox', { name: '客户' }).click()
  await desk.keyboard.type('河东')
  await desk.locator('.el-select-dropdown__item:visible', { hasText: '河东茶馆' }).click()
  const kind = desk.locator('[data-test=kind]', { hasText: '回执桶' })
  await kind.getByText('欠 1 · 押金 ￥30.00').waitFor()
  await kind.getByRole('button', { name: '回执桶 好桶 加 1' }).click()
  await desk.getByRole('button', { name: '登记回桶' }).click()
  await toast(desk, '回收 1 个回执桶').waitFor()
  await kind.getByText('不欠桶').waitFor()
  await shot(desk, 'returns-pc-entry')

  await desk.getByRole('tab', { name: '回桶记录' }).click()
  await desk.locator('.el-table__body tr', { hasText: '随出库单' }).first().waitFor()
  await shot(desk, 'returns-pc-list')
  await desk.getByRole('button', { name: '撤销', exact: true }).click()
  await desk.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '撤销' }).click()
  await toast(desk, '已撤销：欠桶加回 1，现欠 1，在账押金 ￥30.00').waitFor()

  await desk.goto(`${server.url}/web/index.html#/bucket-stock`)
  await desk.getByRole('heading', { name: '桶对账' }).waitFor()
  await desk.getByText('差额 = 账面 − 应在店', { exact: false }).waitFor()
  await shot(desk, 'returns-pc-reconcile')
})
