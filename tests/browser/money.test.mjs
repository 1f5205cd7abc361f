// Money: 500.00 collected from the receivables screen as cash 300 + WeChat 200 with the proposed allocation changed,
// the orders paid as changed, the voucher found in the payment list and voided; the screens on a phone.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, dialog } from './bossdesk.mjs'

useBossDesk('boss-money-2026')

const CUSTOMER = '城东水站'
let customer, first, second

async function seed() {
  const product = (await call('POST', '/api/products', { name: '桶装测试水', unit: '桶', standard_price: 10000 })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: product, qty: 20 }] })
  customer = (await call('POST', '/api/customers', { name: CUSTOMER, phone: '13900003333' })).data.id
  const order = async (day, qty) =>
    (await call('POST', '/api/outbound', { customer_id: customer, day, driver: '老周', items: [{ product_id: product, qty }] })).data.id
  first = await order('2026-01-05', 3) // 300.00
  second = await order('2026-01-06', 3) // 300.00
}

const unpaidOf = async (id) => (await call('GET', `/api/outbound/${id}`)).data.unpaid

test('on a PC: cash 300 + WeChat 200 from the receivables row, allocation changed, voucher voided', async () => {
  await seed()
  await desk.goto(`${server.url}/web/index.html#/receivables`)
  await desk.getByRole('heading', { name: '应收款' }).waitFor()
  const row = desk.locator('.el-table__row', { hasText: CUSTOMER }).first()
  await row.getByText('￥600.00').first().waitFor()
  await shot(desk, 'money-receivables')
  await row.getByRole('button', { name: `给 ${CUSTOMER} 收款` }).click()

  await desk.getByRole('heading', { name: '回款' }).waitFor()
  await desk.getByLabel('金额 1').fill('300')
  await desk.getByRole('button', { name: '加一种方式' }).click()
  await desk.getByLabel('金额 2').fill('200')
  await desk.locator('[data-test=total]', { hasText: '￥500.00' }).waitFor()

  // The proposal follows the amount: the older order first, in full, then the rest to the newer one.
  const take1 = desk.getByLabel(/^冲抵 SO20260105/)
  const take2 = desk.getByLabel(/^冲抵 SO20260106/)
  await desk.waitForFunction(() => document.querySelectorAll('[data-test=alloc] input')[1]?.value === '200.00')
  assert.equal(await take1.inputValue(), '300.00')
  // The user puts most of it on the newer order.
  await take1.fill('100')
  await take2.fill('300')
  await desk.getByText('（已手动调整）').waitFor()
  await shot(desk, 'money-collect')
  await desk.getByRole('button', { name: '确认收款' }).click()

  const saved = desk.locator('[data-test=saved]')
  await saved.getByText('已收款 ￥500.00（现金 300.00 + 微信 200.00）').waitFor()
  const voucher = await saved.locator('[data-test=voucher]').innerText()
  assert.match(voucher, /^RC\d{12}$/)
  // The changed allocation was sent: 100.00 on the first order, 300.00 on the second.
  assert.equal(await unpaidOf(first), 20000)
  assert.equal(await unpaidOf(second), 0)

  await saved.locator('[data-test=voucher]').click()
  await desk.getByRole('heading', { name: '收款记录' }).waitFor()
  const rows = desk.locator('.el-table__body-wrapper .el-table__row', { hasText: voucher })
  await rows.nth(1).waitFor()
  assert.equal(await rows.count(), 2)
  await shot(desk, 'money-payments')
  await rows.first().getByRole('button', { name: `红冲 ${voucher}` }).click()
  await dialog(desk, '请确认').getByRole('button', { name: '红冲' }).click()
  await toast(desk, `凭证 ${voucher} 已红冲`).waitFor()
  await desk.getByText(`没有符合「${voucher}」的收款`).waitFor()
  // Voided, the money pays nothing: both orders owe in full again.
  assert.equal(await unpaidOf(first), 30000)
  assert.equal(await unpaidOf(second), 30000)
})

test('on a phone: the receivables card opens collect, and the ticket book takes a sale', async () => {
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  phone.setDefaultTimeout(30000)
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/receivables`)
  const card = phone.locator('.card', { hasText: CUSTOMER })
  await card.locator('.due', { hasText: '￥600.00' }).waitFor()
  await shot(phone, 'money-receivables-phone')
  await card.getByRole('button', { name: `给 ${CUSTOMER} 收款` }).click()
  await phone.getByRole('heading', { name: '回款' }).waitFor()
  await phone.getByLabel('金额 1').fill('50')
  await phone.waitForFunction(() => document.querySelector('[data-test=alloc] input')?.value === '50.00')
  await shot(phone, 'money-collect-phone')

  await phone.goto(`${server.url}/web/index.html#/tickets?customer=${customer}`)
  await phone.getByRole('heading', { name: '水票' }).waitFor()
  await phone.getByRole('combobox', { name: '登记客户' }).click()
  await phone.locator('.el-select-dropdown__item:visible', { hasText: CUSTOMER }).first().click()
  await phone.getByLabel('张数').fill('10')
  await phone.getByLabel('金额').fill('100')
  await phone.getByRole('button', { name: '登记' }).click()
  await toast(phone, '水票已登记').waitFor()
  await phone.locator('[data-test=balances]').getByText(CUSTOMER).waitFor()
  await shot(phone, 'money-tickets-phone')
  // The sale is money received: it pays the older order.
  assert.equal(await unpaidOf(first), 20000)
  await phone.close()
})
