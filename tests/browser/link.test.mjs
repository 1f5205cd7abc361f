// The customers' ordering page on a phone: a first visit registers, orders two products and sees the order wait;
// once the shop ships it (through the staff's API) the customer confirms receipt, and the account shows the delivery.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, call } from './bossdesk.mjs'

useBossDesk('boss-link-2026')

test('a customer registers on the phone, orders, and confirms the shipped order', async () => {
  const products = (await call('GET', '/api/products')).data
  const [water, bottled] = ['17L 三环桶装水', '15L 一次性桶装水'].map((name) => products.find((p) => p.name === name))
  await call('POST', '/api/stock/inbound', { items: [{ product_id: water.id, qty: 20 }, { product_id: bottled.id, qty: 20 }] })

  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await phone.goto(`${server.url}/link`)
  const form = phone.locator('[data-test=register]')
  await form.waitFor()
  await shot(phone, 'link-register')
  // The page's own check, before anything is sent.
  await form.getByLabel('称呼').fill('城东张家')
  await form.getByLabel('手机号').fill('1391234')
  await form.getByRole('button', { name: '登记并开始订水' }).click()
  await form.getByText('手机号要 11 位、1 开头').waitFor()
  await form.getByLabel('手机号').fill('13912345678')
  await form.getByLabel('送水地址').fill('东风路 8 号')
  await form.getByRole('button', { name: '登记并开始订水' }).click()
  await phone.getByText('欢迎光临，档案已建好').waitFor()
  await phone.locator('[data-test=who]', { hasText: '城东张家' }).waitFor()

  const card = (p) => phone.locator(`[data-test=product-${p.id}]`)
  await card(water).getByText('￥4.00').waitFor()
  await card(water).getByText('三环桶押金 ￥20.00/个，还桶可退').waitFor()
  await card(water).getByText('有货').waitFor()
  await card(water).getByRole('button', { name: `${water.name} 加一` }).click()
  await card(water).getByRole('button', { name: `${water.name} 加一` }).click()
  await card(bottled).getByRole('button', { name: `${bottled.name} 加一` }).click()
  const basket = phone.locator('[data-test=basket]')
  await basket.getByText('已选 3 件').waitFor()
  await basket.getByText('￥16.00').waitFor()
  await shot(phone, 'link-catalog')
  await basket.getByRole('button', { name: '下单' }).click()
  await phone.getByText(/需求单已提交（DO\d{12}）/).waitFor()

  const mine = (await call('GET', '/api/orders')).data.filter((o) => o.phone === '13912345678')
  assert.equal(mine.length, 1)
  const order = mine[0]
  assert.deepEqual(order.items.map((i) => [i.product_id, i.qty]), [[water.id, 2], [bottled.id, 1]])
  const row = phone.locator(`[data-test=order-${order.order_no}]`)
  await row.locator('[data-test=status]', { hasText: '待门店处理' }).waitFor()
  await row.getByText('￥16.00').waitFor()
  assert.equal(await row.getByRole('button', { name: '确认收货' }).count(), 0)
  await shot(phone, 'link-orders-pending')

  const shipped = await call('POST', `/api/orders/${order.id}/ship`, { driver: '小王' })
  const outboundNo = shipped.data.order_no
  await phone.getByRole('button', { name: '刷新' }).click()
  await row.locator('[data-test=status]', { hasText: '已发货' }).waitFor()
  await row.getByText(`送货单号：${outboundNo}`).waitFor()
  await row.getByRole('button', { name: '确认收货' }).click()
  await row.locator('[data-test=status]', { hasText: '已收货' }).waitFor()
  await row.getByRole('button', { name: '确认收货' }).waitFor({ state: 'detached' })
  assert.equal((await call('GET', '/api/orders')).data.find((o) => o.id === order.id).received_at.length, 16)

  await phone.locator('[data-test=tab-account]').click()
  const delivery = phone.locator(`[data-test=delivery-${outboundNo}]`)
  await delivery.getByText(`${water.name} × 2`).waitFor()
  await delivery.getByText(`${bottled.name} × 1`).waitFor()
  // Two full buckets out on deposit: ￥8.00 + ￥8.00 of goods and ￥40.00 of deposit, nothing paid yet.
  await phone.locator('[data-test=owed]').getByText('￥56.00').waitFor()
  await phone.getByText('三环桶 × 2').waitFor()
  await shot(phone, 'link-account')

  // The next visit goes straight in with the token kept on the phone.
  await phone.goto(`${server.url}/link`)
  await phone.locator('[data-test=who]', { hasText: '城东张家' }).waitFor()
  await phone.close()
})
