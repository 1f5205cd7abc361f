// The dashboard: an order made through the API shows in the day's cards, the day picker switches to another day's
// figures, a product under its safety stock is listed with a link to the stock screen, and a staff account without
// the payment permission sees no money cards. Both layouts are photographed.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call } from './bossdesk.mjs'

useBossDesk('boss-dash-2026')

const BACK_DAY = '2026-02-03'
let product, customer

async function seed() {
  product = (await call('POST', '/api/products', { name: '看板测试水', unit: '桶', standard_price: 1250, safety_stock: 50 })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: product, qty: 40 }] })
  customer = (await call('POST', '/api/customers', { name: '看板水站', phone: '13900005555' })).data.id
}

const card = (page, key) => page.locator(`[data-test=card-${key}] .card-value`)
const home = async (page, query = '') => {
  await page.goto(`${server.url}/web/index.html#/${query}`)
  await page.reload() // the screen may already be open with older figures
  await page.getByRole('heading', { name: '首页' }).waitFor()
}

test("an order made today shows in the day's cards, with its shortage and its link", async () => {
  await seed()
  const order = (await call('POST', '/api/outbound', {
    customer_id: customer, driver: '老周', paid_amount: 1000, pay_method: '现金', items: [{ product_id: product, qty: 4 }],
  })).data
  await home(desk)
  await card(desk, 'out_orders').filter({ hasText: '1 单' }).waitFor()
  assert.equal(await card(desk, 'out_qty').innerText(), '4')
  assert.equal(await card(desk, 'out_amount').innerText(), '￥50.00')
  assert.equal(await card(desk, 'paid_today').innerText(), '￥10.00')
  assert.equal(await card(desk, 'goods_due').innerText(), '￥40.00')
  assert.equal(await card(desk, 'deposit_held').innerText(), '￥0.00')

  // 36 left of a safety stock of 50: listed, with the way to the stock screen.
  const shortages = desk.locator('[data-test=shortages]')
  await shortages.getByText('看板测试水').waitFor()
  await shortages.getByText('36 桶').waitFor()
  await desk.locator('[data-test=recent]').getByRole('button', { name: `打开出库单 ${order.order_no}` }).waitFor()
  await shot(desk, 'dashboard-pc')

  await shortages.getByRole('link', { name: '去库存入库' }).click()
  await desk.getByRole('heading', { name: '库存', exact: true }).waitFor()
  await home(desk)
  await desk.locator('[data-test=recent]').getByRole('button', { name: `打开出库单 ${order.order_no}` }).click()
  await desk.getByText(`出库单 ${order.order_no}`).first().waitFor()
})

test('the day picker shows another day, and balances stay as they are now', async () => {
  await call('POST', '/api/outbound', {
    customer_id: customer, day: BACK_DAY, driver: '老周', items: [{ product_id: product, qty: 3 }],
  })
  await home(desk)
  await card(desk, 'out_orders').filter({ hasText: '1 单' }).waitFor()
  const picker = desk.getByPlaceholder('看板日期')
  await picker.fill(BACK_DAY)
  await picker.press('Enter')
  await desk.keyboard.press('Escape')
  await desk.getByRole('heading', { name: `${BACK_DAY} 当天` }).waitFor()
  await card(desk, 'out_amount').filter({ hasText: '￥37.50' }).waitFor()
  assert.equal(await card(desk, 'out_qty').innerText(), '3')
  assert.equal(await card(desk, 'paid_today').innerText(), '￥0.00')
  // What customers owe is today's figure whatever the day: 40.00 + 37.50.
  assert.equal(await card(desk, 'goods_due').innerText(), '￥77.50')
  await desk.waitForFunction((d) => location.hash.includes(`day=${d}`), BACK_DAY)
  await shot(desk, 'dashboard-pc-back-day')
})

test('a staff account without the payment permission sees no money cards; the phone layout', async () => {
  await call('POST', '/api/auth/users', { username: 'kanban', password: '246810', display_name: '库管', perms: ['stock'] })
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  phone.setDefaultTimeout(30000)
  await phone.goto(`${server.url}/web/index.html#/login`)
  await phone.getByLabel('账号').fill('kanban')
  await phone.getByLabel('密码').fill('246810')
  await phone.getByRole('button', { name: '登录' }).click()
  await phone.getByRole('heading', { name: '首页' }).waitFor()
  await home(phone)
  await card(phone, 'out_orders').waitFor()
  assert.equal(await card(phone, 'out_amount').innerText(), '￥50.00')
  assert.equal(await card(phone, 'deposit_held').count(), 1)
  for (const key of ['paid_today', 'goods_due']) assert.equal(await card(phone, key).count(), 0, key)
  assert.equal(await phone.locator('[data-test=trend]').count(), 0)
  assert.equal(await phone.locator('[data-test=cloud-alert]').count(), 0)
  await shot(phone, 'dashboard-phone-staff')
  await phone.close()
})
