// Customer orders: a waiting order (written straight into the database, as the ordering page would leave it) is
// counted in the menu, shipped from the orders page, and its outbound order is opened in the order list.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, dialog } from './bossdesk.mjs'

useBossDesk('boss-demand-2026')

const pad = (n) => String(n).padStart(2, '0')
const now = new Date()
const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`

// Writes a waiting demand order for `customer` into the server's database file.
function writeDemand(no, customer, product, qty, price) {
  const items = JSON.stringify([{ product_id: product, product_name: '18.9L 山泉水', unit: '桶', qty, price, amount: qty * price }])
  const total = qty * price
  const sql = `INSERT INTO demand_order (order_no, day, customer_id, status, items, goods_amount, remark, source, created_at,
    over_limit) VALUES ('${no}', '${day}', ${customer}, 'PENDING', '${items}', ${total}, '放门口', 'link',
    '${day} 09:30:00.000000', ${total > 20000 ? 1 : 0})`
  execFileSync('sqlite3', [join(server.dataDir, 'korvane_store.db'), sql])
}

test('a waiting customer order is shipped from the orders page and its outbound order opens in the order list', async () => {
  const product = (await call('POST', '/api/products', {
    name: '18.9L 山泉水', container: '三环桶', unit: '桶', is_returnable: 1, standard_price: 1500, default_deposit: 3000,
  })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: product, qty: 30 }] })
  const customer = (await call('POST', '/api/customers', { name: '城南李家', phone: '13900005555' })).data.id
  const no = `DO${day.replaceAll('-', '')}0001`
  writeDemand(no, customer, product, 15, 1500)

  await desk.goto(`${server.url}/web/index.html#/customer-orders`)
  await desk.getByRole('heading', { name: '客户订单' }).waitFor()
  const card = desk.locator(`[data-order="${no}"]`)
  await card.getByText('新客户').waitFor()
  await card.getByText('超额（新客超 ￥200.00）').waitFor()
  await card.getByText('18.9L 山泉水 × 15桶').waitFor()
  await card.getByText('￥225.00').first().waitFor()
  await card.getByText('13900005555').waitFor()
  await desk.locator('.nav-badge', { hasText: '1' }).first().waitFor()
  await shot(desk, 'demand-pending')

  await card.getByRole('button', { name: '派送' }).click()
  const form = dialog(desk, `派送 ${no}`)
  assert.equal(await form.getByLabel('送货人').inputValue(), '老板')
  await form.getByLabel('送货人').fill('小王')
  await form.getByLabel('现收').fill('100')
  await shot(desk, 'demand-ship-form')
  await form.getByRole('button', { name: '派送并开出库单' }).click()
  await toast(desk, '已派送，出库单').waitFor()
  const done = desk.locator('.shipped', { hasText: '已派送，出库单' })
  const orderNo = (await done.locator('a').innerText()).trim()
  assert.match(orderNo, /^SO\d{12}$/)
  await card.waitFor({ state: 'detached' })
  await desk.locator('.nav-badge').waitFor({ state: 'detached' })
  await shot(desk, 'demand-shipped')

  await done.locator('a').click()
  await desk.locator('h2.page-title', { hasText: '出库单' }).waitFor()
  await desk.locator('.order-detail').getByText(`出库单 ${orderNo}`).waitFor()
  await desk.locator('.el-table__row', { hasText: orderNo }).waitFor()
  const listed = (await call('GET', '/api/outbound')).data.find((o) => o.order_no === orderNo)
  assert.equal(listed.driver, '小王')
  assert.equal(listed.remark, `需求单 ${no}`)
  assert.equal(listed.paid_amount, 10000)

  // The shipped order is under 已派送 with its outbound order number.
  await desk.goto(`${server.url}/web/index.html#/customer-orders?status=CONFIRMED`)
  await desk.locator(`[data-order="${no}"]`).getByText(orderNo).waitFor()
})

test('the boss issues a customer\'s link token and sees the ordering link with the address from the server', async () => {
  await desk.goto(`${server.url}/web/index.html#/customers`)
  await desk.locator('.el-table__row', { hasText: '城南李家' }).getByRole('button', { name: '订货链接' }).click()
  const box = dialog(desk, '订货链接 · 城南李家')
  await box.getByText('这个客户还没有订货令牌').waitFor()
  await box.getByRole('button', { name: '签发令牌' }).click()
  await toast(desk, '令牌已生成').waitFor()
  const lan = (await call('GET', '/api/system/address')).data.lan_url
  const link = await box.getByLabel('订货链接').inputValue()
  assert.match(link, new RegExp(`^${lan.replaceAll('.', '\\.')}/link\\?t=[0-9a-f]{32}$`))
  // The same link as a QR code to scan.
  const qr = box.getByRole('img', { name: '订货链接二维码' })
  await qr.waitFor()
  assert.match(await qr.getAttribute('src'), /^data:image\/png;base64,/)
  await shot(desk, 'demand-link-token')
})

test('on a phone: a waiting order is rejected and the phone barred', async () => {
  const product = (await call('GET', '/api/products')).data.find((p) => p.name === '18.9L 山泉水').id
  const customer = (await call('POST', '/api/customers', { name: '城北张家', phone: '13900006666' })).data.id
  const no = `DO${day.replaceAll('-', '')}0002`
  writeDemand(no, customer, product, 2, 1500)
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/customer-orders`)
  const card = phone.locator(`[data-order="${no}"]`)
  await card.getByRole('button', { name: '拒绝' }).click()
  const form = dialog(phone, `拒绝 ${no}`)
  await form.getByLabel('原因').fill('送不到')
  await form.getByText('以后不再接 13900006666 的订单').click()
  await shot(phone, 'demand-phone-reject')
  await form.getByRole('button', { name: '拒绝' }).click()
  await toast(phone, '已拒绝并拉黑 13900006666').waitFor()
  await card.waitFor({ state: 'detached' })
  const settings = (await call('GET', '/api/system/settings')).data
  assert.equal(settings.link_blacklist, '["13900006666"]')
  await phone.close()
})

test('the poster screen turns off finding old customers by phone alone, and on again', async () => {
  await desk.goto(`${server.url}/web/index.html#/link-poster`)
  await desk.getByRole('heading', { name: '订水二维码' }).waitFor()
  await desk.getByText('关上后，老客户要到店里找老板开通').waitFor()
  const toggle = desk.getByRole('switch', { name: '老客户凭手机号自动找回账本' })
  assert.equal(await toggle.isChecked(), true)
  for (const [value, checked] of [['0', false], ['1', true]]) {
    await desk.locator('[data-test=poster-match]').click()
    await toast(desk, '已保存').waitFor()
    assert.equal(await toggle.isChecked(), checked)
    assert.equal((await call('GET', '/api/system/settings')).data.link_match_existing, value)
    await toast(desk, '已保存').waitFor({ state: 'detached' })
  }
  await shot(desk, 'link-poster-switch')
})
