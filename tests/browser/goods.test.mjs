import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, dialog, pick } from './bossdesk.mjs'

useBossDesk('boss-goods-2026')

async function open(page, label) {
  if (await page.getByRole('button', { name: '菜单' }).isVisible()) await page.getByRole('button', { name: '菜单' }).click()
  await page.getByRole('menuitem', { name: label }).last().click()
  await page.getByRole('heading', { name: label }).waitFor()
}

test('a material received by hand can be voided, which puts its balance back', async () => {
  const material = (await call('GET', '/api/materials')).data.find((m) => !m.is_returnable)
  await open(desk, '耗材')
  const row = desk.locator('.el-table__body tr', { hasText: material.name }).first()
  await row.getByRole('button', { name: '进料' }).click()
  const form = dialog(desk, '进料入库')
  await form.getByLabel('数量').fill('120')
  await form.getByLabel('单价').fill('0.15')
  await form.getByLabel('供应商').fill('城南包装')
  await shot(desk, 'goods-material-receive')
  await form.getByRole('button', { name: '确认进料' }).click()
  await toast(desk, `入库 120${material.unit}，${material.name} 现存`).waitFor()
  const after = (await call('GET', '/api/materials')).data.find((m) => m.id === material.id)
  assert.equal(after.balance, material.balance + 120)
  assert.equal(after.unit_price, 15)

  await desk.getByRole('tab', { name: '耗材流水' }).click()
  const line = desk.locator('.el-table__body tr', { hasText: '城南包装' }).first()
  await line.getByText('￥18.00').waitFor()
  await shot(desk, 'goods-material-txn')
  await line.getByRole('button', { name: '撤销' }).click()
  await desk.getByRole('dialog').getByRole('button', { name: '撤销' }).click()
  await toast(desk, `已撤销：${material.name} 退回 120${material.unit}`).waitFor()
  await line.waitFor({ state: 'detached' })
  assert.equal((await call('GET', '/api/materials')).data.find((m) => m.id === material.id).balance, material.balance)

  // Shown again with the void filter, struck through and without actions.
  await desk.getByText('显示已作废').click()
  await desk.locator('.el-table__body tr.is-voided', { hasText: '城南包装' }).getByText('已作废').waitFor()
  await shot(desk, 'goods-material-txn-voided')
})

test('goods received into stock and then counted lower leave a stock loss', async () => {
  const product = (await call('GET', '/api/products')).data[0]
  await open(desk, '库存')
  await desk.getByRole('button', { name: '入库' }).click()
  const form = dialog(desk, '入库')
  await pick(desk, form.locator('[data-test=inbound-line]'), product.name)
  await form.getByLabel('数量').fill('30')
  await form.getByLabel('进价').fill('2.5')
  await form.getByLabel('批号').fill('B0601')
  await shot(desk, 'goods-stock-inbound')
  await form.getByRole('button', { name: '确认入库' }).click()
  await toast(desk, '已入库 1 项共 30 件').waitFor()

  const row = desk.locator('.el-table__body tr', { hasText: product.name }).first()
  await row.locator('b', { hasText: /^30$/ }).waitFor()
  await row.getByRole('button', { name: '盘点' }).click()
  const count = dialog(desk, '盘点')
  await count.getByLabel('实盘数量').fill('27')
  await count.getByText('记为盘亏').waitFor()
  await count.getByRole('button', { name: '确认盘点' }).click()
  await toast(desk, `已调整 -3 ${product.unit}，现库存 27`).waitFor()
  await row.locator('b', { hasText: /^27$/ }).waitFor()
  await shot(desk, 'goods-stock')

  await desk.getByRole('tab', { name: '库存流水' }).click()
  const inbound = desk.locator('.el-table__body tr', { hasText: 'B0601' })
  await inbound.getByText('￥2.50').waitFor()
  await desk.locator('.el-table__body tr', { hasText: '盘点调整' }).waitFor()
  await shot(desk, 'goods-stock-ledger')

  const losses = (await call('GET', '/api/losses')).data
  assert.deepEqual(losses.map((l) => [l.type, l.qty]), [['盘亏', 3]])
})

test('every goods screen fits a phone', async () => {
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  for (const [label, name] of [['库存', 'stock'], ['生产', 'production'], ['损耗', 'losses'], ['耗材', 'materials'], ['单耗规则', 'rules'], ['桶账押金', 'buckets']]) {
    await open(phone, label)
    await phone.waitForTimeout(300)
    const width = await phone.evaluate(() => document.documentElement.scrollWidth)
    assert.ok(width <= PHONE.width, `${label} is ${width}px wide`)
    await shot(phone, `goods-phone-${name}`)
  }
  await open(phone, '生产')
  await phone.getByRole('button', { name: '生产入库' }).click()
  await dialog(phone, '生产入库').waitFor()
  await shot(phone, 'goods-phone-production-entry')
  await phone.keyboard.press('Escape')
  await open(phone, '库存')
  await phone.getByRole('button', { name: '入库' }).click()
  await dialog(phone, '入库').waitFor()
  await shot(phone, 'goods-phone-inbound-entry')
  await phone.close()
})
