import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launchBrowser, shot, INIT_PASSWORD, DESKTOP, PHONE } from './server.mjs'

const BOSS_PASSWORD = 'boss-2026-new'
// Holds the master key but only mid weight: may edit records, not special prices.
const CLERK = { username: 'xiaoli', display_name: '小李', password: 'li-123456', weight: 'mid', perms: ['master'] }

let server, browser, desk

// The machine is shared and often busy: allow pages more time than the default.
async function newPage(viewport, extra = {}) {
  const page = await browser.newPage({ viewport, ...extra })
  page.setDefaultTimeout(60000)
  return page
}

async function call(method, path, body, token) {
  const res = await fetch(`${server.url}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = await res.json()
  assert.ok(res.ok, `${method} ${path}: ${JSON.stringify(json)}`)
  return json
}

before(async () => {
  process.env.KF_SEED_DEMO = '1'
  server = await startServer()
  const first = await call('POST', '/api/auth/login', { username: 'admin', password: INIT_PASSWORD })
  await call('POST', '/api/auth/my-password', { password: BOSS_PASSWORD }, first.data.token)
  const boss = await call('POST', '/api/auth/login', { username: 'admin', password: BOSS_PASSWORD })
  await call('POST', '/api/auth/users', CLERK, boss.data.token)
  browser = await launchBrowser()
  desk = await newPage(DESKTOP)
  await login(desk, 'admin', BOSS_PASSWORD)
})
after(async () => {
  await browser?.close()
  await server?.stop()
})

async function login(page, username, password) {
  await page.goto(`${server.url}/web/index.html#/login`)
  await page.getByLabel('账号').fill(username)
  await page.getByLabel('密码').fill(password)
  await page.getByRole('button', { name: '登录' }).click()
  await page.getByRole('heading', { name: '首页' }).waitFor()
}

const toast = (page, text) => page.locator('.el-message').filter({ hasText: text }).first()
const drawer = (page) => page.locator('.master-drawer')

async function openScreen(page, label) {
  await page.getByRole('menuitem', { name: label }).click()
  await page.getByRole('heading', { name: label }).waitFor()
}

async function productOrder(page) {
  await page.locator('.el-table__body tr').first().waitFor()
  return page.locator('.el-table__body tr td:nth-child(2)').allInnerTexts()
}

test('a new product goes to the end; moving one up is stored and survives a reload', async () => {
  await openScreen(desk, '产品资料')
  assert.deepEqual((await productOrder(desk)).slice(0, 3), ['P0001', 'P0002', 'P0003'])
  await desk.getByRole('button', { name: '新建产品' }).click()
  const dialog = desk.getByRole('dialog', { name: '新建产品' })
  await dialog.getByLabel('名称', { exact: true }).fill('18.9L 定制桶装水')
  await dialog.getByLabel('单价(元)').fill('6.5')
  await dialog.getByLabel('押金(元)').fill('3.456')
  await dialog.getByRole('button', { name: '添加' }).click()
  await dialog.getByText('最多两位小数').waitFor()
  await dialog.getByLabel('押金(元)').fill('30')
  await shot(desk, 'desktop-product-create')
  await dialog.getByRole('button', { name: '添加' }).click()
  await toast(desk, '产品已添加').waitFor()
  const last = desk.locator('.el-table__body tr').last()
  await last.getByText('￥6.50/桶').waitFor()
  assert.equal(await last.locator('td').nth(1).innerText(), 'P0007')

  await desk.locator('.el-table__body tr', { hasText: 'P0003' }).getByRole('button', { name: '上移' }).click()
  await toast(desk, '产品顺序已保存').waitFor()
  await desk.reload()
  await desk.getByRole('heading', { name: '产品资料' }).waitFor()
  assert.deepEqual((await productOrder(desk)).slice(0, 3), ['P0001', 'P0003', 'P0002'])
  await shot(desk, 'desktop-products')
})

test('a customer with two departments and a special price', async () => {
  await openScreen(desk, '客户资料')
  await desk.getByRole('button', { name: '新建客户' }).click()
  const dialog = desk.getByRole('dialog', { name: '新建客户' })
  await dialog.getByLabel('名称').fill('城东小学')
  await dialog.getByLabel('电话').fill('13700001111')
  await dialog.getByLabel('信用额度').fill('1500.5')
  await dialog.locator('.el-form-item', { hasText: '按部门记账' }).locator('.el-switch').click()
  await shot(desk, 'desktop-customer-create')
  await dialog.getByRole('button', { name: '添加' }).click()
  await toast(desk, '客户已添加').waitFor()
  const row = desk.locator('.el-table__body tr', { hasText: '城东小学' })
  await row.getByText('分部门').waitFor()

  await row.getByRole('button', { name: '部门' }).click()
  const depts = drawer(desk)
  await depts.getByText('该客户按部门记账').waitFor()
  for (const name of ['教务处', '后勤处']) {
    await depts.getByLabel('新部门名称').fill(name)
    await depts.getByRole('button', { name: '添加部门' }).click()
    await toast(desk, `已添加部门「${name}」`).waitFor()
  }
  // The second "教务处" is refused beside the name, in the server's words, and the name stays as typed.
  await depts.getByLabel('新部门名称').fill('教务处')
  await depts.getByRole('button', { name: '添加部门' }).click()
  await depts.getByRole('alert').filter({ hasText: '城东小学 已经有「教务处」这个部门了' }).waitFor()
  assert.equal(await depts.getByLabel('新部门名称').inputValue(), '教务处')
  await depts.getByLabel('新部门名称').fill('')
  await depts.locator('[data-dept=后勤处]').getByRole('button', { name: '停用' }).click()
  await desk.getByRole('dialog', { name: '请确认' }).getByRole('button', { name: '停用' }).click()
  await depts.locator('[data-dept=后勤处]').waitFor({ state: 'detached' })
  await depts.getByText('显示已停用').click()
  await depts.locator('[data-dept=后勤处]').getByText('已停用').waitFor()
  assert.equal(await depts.locator('[data-dept]').count(), 2)
  await shot(desk, 'desktop-customer-depts')
  await depts.getByRole('button', { name: /关闭|Close/ }).click()

  await row.getByRole('button', { name: '专价' }).click()
  const prices = drawer(desk)
  const line = prices.locator('[data-test=price-line]', { hasText: '17L 三环桶装水' })
  await line.getByText('￥4.00').first().waitFor()
  // Only changed lines are sent, so the server's `rows.0` here is the sheet's second line: that cell is marked.
  const deposit2 = prices.locator('[data-path="rows.1.deposit"]')
  await deposit2.locator('input').fill('5')
  await desk.route('**/prices', (route) => route.request().method() === 'PUT'
    ? route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ detail: 'rows.0.deposit：不能超过 10000000000.00' }) })
    : route.continue())
  await prices.getByRole('button', { name: '保存专价' }).click()
  await deposit2.getByText('不能超过 10000000000.00').waitFor()
  assert.equal(await prices.locator('[data-path="rows.0.deposit"] .pl-cell-error').count(), 0)
  await desk.unroute('**/prices')
  await deposit2.locator('input').fill('')
  await prices.getByLabel('17L 三环桶装水 专价').fill('3.5')
  // The effective price follows the typed special one; the deposit stays the standard one.
  assert.deepEqual(await line.locator('b').allInnerTexts(), ['￥3.50', '￥20.00'])
  await shot(desk, 'desktop-customer-prices')
  await prices.getByRole('button', { name: '保存专价' }).click()
  await toast(desk, '客户专价已保存').waitFor()
  await desk.getByRole('button', { name: /关闭|Close/ }).click()
  await drawer(desk).waitFor({ state: 'hidden' })

  // Found by keyword, and the stored special price reads back in cents.
  const rows = desk.locator('.el-table__body tr')
  assert.equal(await rows.count(), 3)
  await desk.getByPlaceholder('名称、电话或地址').fill(' 13700001111 ')
  await desk.keyboard.press('Enter')
  await rows.filter({ hasText: '示例' }).first().waitFor({ state: 'detached' })
  assert.equal(await rows.count(), 1)
  await rows.filter({ hasText: '城东小学' }).waitFor()
  await shot(desk, 'desktop-customers')
  const token = await desk.evaluate(() => JSON.parse(localStorage.getItem('pellory.session')).token)
  const cid = (await call('GET', '/api/customers?keyword=城东小学', undefined, token)).data[0].id
  const stored = (await call('GET', `/api/customers/${cid}/prices`, undefined, token)).data
  assert.deepEqual(stored.filter((r) => r.price !== null || r.deposit !== null).map((r) => [r.product_name, r.price, r.deposit]), [['17L 三环桶装水', 350, null]])
  assert.equal((await call('GET', `/api/customers?keyword=城东小学`, undefined, token)).data[0].credit_limit, 150050)
})

test('on a phone, a mid-weight clerk sees the refusal to change special prices as the server words it', async () => {
  const phone = await newPage(PHONE, { isMobile: true, hasTouch: true })
  await login(phone, CLERK.username, CLERK.password)
  await phone.getByRole('button', { name: '菜单' }).click()
  await phone.locator('.nav-drawer').getByRole('menuitem', { name: '客户资料' }).click()
  await phone.getByRole('heading', { name: '客户资料' }).waitFor()
  const card = phone.locator('.pl-card', { hasText: '城东小学' })
  await card.waitFor()
  await phone.waitForTimeout(300)
  await shot(phone, 'phone-customers')

  await card.getByRole('button', { name: '专价' }).click()
  const prices = drawer(phone)
  await prices.getByLabel('17L 异型桶装水 专价').fill('4.8')
  await shot(phone, 'phone-customer-prices')
  await prices.getByRole('button', { name: '保存专价' }).click()
  // Shown beside the save button, in view, with the typed price kept for another try.
  const refusal = prices.locator('.pl-form-banner', { hasText: '只有老板和高权重能改客户专价' })
  await refusal.waitFor()
  const box = await refusal.boundingBox()
  assert.ok(box.y >= 0 && box.y + box.height <= 844, `refusal at ${box.y}`)
  assert.equal(await prices.getByLabel('17L 异型桶装水 专价').inputValue(), '4.8')
  await shot(phone, 'phone-customer-prices-refused')
  await phone.getByRole('button', { name: /关闭|Close/ }).click()

  await card.getByRole('button', { name: '部门' }).click()
  await drawer(phone).locator('[data-dept=教务处]').waitFor()
  await shot(phone, 'phone-customer-depts')
  await phone.getByRole('button', { name: /关闭|Close/ }).click()

  await phone.getByRole('button', { name: '新建客户' }).click()
  await phone.getByRole('dialog', { name: '新建客户' }).waitFor()
  await phone.waitForTimeout(300)
  await shot(phone, 'phone-customer-create')
  await phone.getByRole('dialog').getByRole('button', { name: '取消' }).click()

  await phone.getByRole('button', { name: '菜单' }).click()
  await phone.locator('.nav-drawer').getByRole('menuitem', { name: '产品资料' }).click()
  await phone.locator('.pl-card', { hasText: 'P0001' }).waitFor()
  await phone.waitForTimeout(300)
  await shot(phone, 'phone-products')
  await phone.locator('.pl-card', { hasText: 'P0001' }).getByRole('button', { name: '编辑' }).click()
  await phone.getByRole('dialog', { name: '编辑产品：P0001' }).waitFor()
  await phone.waitForTimeout(300)
  await shot(phone, 'phone-product-edit')
  await phone.close()
})
