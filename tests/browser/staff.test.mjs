import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launchBrowser, shot, INIT_PASSWORD, DESKTOP, PHONE } from './server.mjs'

const BOSS_PASSWORD = 'boss-2026-new'
const STAFF = { username: 'xiaowang', name: '小王', password: 'wang-123456' }

let server, browser, desk

before(async () => {
  server = await startServer()
  browser = await launchBrowser()
  desk = await newPage(DESKTOP)
})
after(async () => {
  await browser?.close()
  await server?.stop()
})

const newPage = (viewport, extra = {}) => browser.newPage({ viewport, ...extra })

async function login(page, username, password) {
  await page.goto(`${server.url}/web/index.html#/login`)
  await page.getByLabel('账号').fill(username)
  await page.getByLabel('密码').fill(password)
  await page.getByRole('button', { name: '登录' }).click()
}

async function logout(page) {
  await page.locator('[data-test=user-chip]').click()
  await page.getByRole('menuitem', { name: '退出登录' }).click()
  await page.getByRole('button', { name: '登录' }).waitFor()
}

const menu = (page) => page.locator('.nav-menu .el-menu-item')
const toast = (page, text) => page.locator('.el-message').filter({ hasText: text })

async function menuLabels(page) {
  await menu(page).first().waitFor()
  return (await menu(page).allInnerTexts()).map((s) => s.trim())
}

test('the boss is turned away with a wrong password, then must replace the initial one', async () => {
  await login(desk, 'admin', 'not-the-password')
  await desk.locator('[data-test=login-error]', { hasText: '账号或密码错误' }).waitFor()
  await shot(desk, 'desktop-login-error')

  await login(desk, 'admin', INIT_PASSWORD)
  await desk.getByRole('heading', { name: '请先修改密码' }).waitFor()
  // The shell stays locked until the password is changed.
  await desk.goto(`${server.url}/web/index.html#/users`)
  await desk.getByRole('heading', { name: '请先修改密码' }).waitFor()
  await shot(desk, 'desktop-force-password')

  // The server's refusal is shown as it is worded.
  await desk.getByLabel('新密码', { exact: true }).fill(INIT_PASSWORD)
  await desk.getByLabel('确认新密码').fill(INIT_PASSWORD)
  await desk.getByRole('button', { name: '保存新密码' }).click()
  await desk.locator('.pl-form-banner', { hasText: '新密码不能和原密码一样' }).waitFor()

  await desk.getByLabel('新密码', { exact: true }).fill(BOSS_PASSWORD)
  await desk.getByLabel('确认新密码').fill(BOSS_PASSWORD)
  await desk.getByRole('button', { name: '保存新密码' }).click()
  await toast(desk, '密码已修改').waitFor()
  await desk.getByRole('heading', { name: '首页' }).waitFor()
  assert.deepEqual(await menuLabels(desk), [
    '首页', '出库开单', '出库单', '客户订单', '送达回执', '回桶', '桶对账', '订水二维码', '应收款', '回款', '收款记录', '水票',
    '月度报表', '客户对账单',
    '库存', '生产', '损耗', '耗材', '单耗规则', '桶账押金', '打卡', '工时记录', '工资汇总', '资料档案', '产品资料',
    '客户资料', '字典维护', '初始建账', '账号管理', '系统设置', '数据备份', '操作日志', '我的账号',
  ])
  assert.equal(await desk.title(), 'Pellory')
  await shot(desk, 'desktop-home-boss')
})

test('the boss creates a staff account; a duplicate is refused with the server text', async () => {
  await desk.getByRole('menuitem', { name: '账号管理' }).click()
  await desk.getByRole('heading', { name: '账号管理' }).waitFor()

  const dialog = desk.getByRole('dialog', { name: '新建账号' })
  for (const attempt of ['created', 'duplicate']) {
    await desk.getByRole('button', { name: '新建账号' }).click()
    await dialog.getByLabel('登录账号').fill(STAFF.username)
    await dialog.getByLabel('姓名').fill(STAFF.name)
    await dialog.getByLabel('初始密码').fill(STAFF.password)
    await dialog.getByText('中权重').click()
    for (const key of ['回桶', '收款与水票']) await dialog.locator('.el-checkbox', { hasText: key }).click()
    assert.equal(await dialog.getByText('水票', { exact: true }).count(), 0, 'water tickets are never offered alone')
    if (attempt === 'created') await shot(desk, 'desktop-user-create')
    await dialog.getByRole('button', { name: '创建' }).click()
    if (attempt === 'created') {
      await toast(desk, '账号已创建').waitFor()
      await dialog.waitFor({ state: 'hidden' })
    } else {
      // The refusal stays beside the form, with what was typed.
      await dialog.locator('.pl-form-banner', { hasText: '账号已存在' }).waitFor()
      assert.equal(await dialog.getByLabel('登录账号').inputValue(), STAFF.username)
      await dialog.getByRole('button', { name: '取消' }).click()
    }
  }
  const row = desk.locator('.el-table__body tr', { hasText: STAFF.username }).first()
  await row.getByText('中权重').waitFor()
  await row.getByText('回桶、收款与水票').waitFor()
  await shot(desk, 'desktop-users')
})

test('a staff account sees only its own areas', async () => {
  const page = await newPage(DESKTOP)
  await login(page, STAFF.username, STAFF.password)
  await page.getByRole('heading', { name: '首页' }).waitFor()
  // No loss key and not the boss: no 损耗 and no system screens.
  assert.deepEqual(await menuLabels(page), [
    '首页', '出库单', '客户订单', '回桶', '桶对账', '应收款', '回款', '收款记录', '水票', '库存', '生产', '耗材',
    '单耗规则', '桶账押金', '资料档案', '产品资料', '客户资料', '操作日志', '我的账号',
  ])
  await shot(page, 'desktop-home-staff')

  // A boss screen typed into the address bar leads back home.
  await page.goto(`${server.url}/web/index.html#/settings`)
  await toast(page, '当前账号无权访问该页面').waitFor()
  await page.getByRole('heading', { name: '首页' }).waitFor()

  await page.getByRole('menuitem', { name: '我的账号' }).click()
  await page.getByText('回桶、收款与水票').waitFor()
  await shot(page, 'desktop-my-account-staff')
  await page.close()
})

test('disabling an account sends its open session back to the login with the reason', async () => {
  const staffPage = await newPage(DESKTOP)
  await login(staffPage, STAFF.username, STAFF.password)
  await staffPage.getByRole('heading', { name: '首页' }).waitFor()

  const row = desk.locator('.el-table__body tr', { hasText: STAFF.username }).first()
  await row.getByRole('button', { name: '停用' }).click()
  await desk.getByRole('dialog').getByRole('button', { name: '停用' }).click()
  await toast(desk, '已停用').waitFor()
  await row.getByText('已停用').waitFor()

  await staffPage.getByRole('menuitem', { name: '操作日志' }).click()
  await staffPage.locator('[data-test=login-error]', { hasText: '账号已停用，请联系管理员' }).waitFor()
  await staffPage.close()

  await row.getByRole('button', { name: '删除' }).click()
  await desk.getByRole('dialog').getByRole('button', { name: '删除' }).click()
  await toast(desk, `账号「${STAFF.name}」已彻底删除`).waitFor()
  await desk.locator('.el-table__body tr', { hasText: STAFF.username }).waitFor({ state: 'detached' })

  await desk.getByRole('menuitem', { name: '操作日志' }).click()
  await desk.locator('.el-table__body tr', { hasText: '删除账号' }).getByText(`${STAFF.name}（${STAFF.username}）`).waitFor()
  await shot(desk, 'desktop-audit')
})

test('the boss renames the shop and backs up the database', async () => {
  await desk.getByRole('menuitem', { name: '系统设置' }).click()
  const nameInput = desk.getByLabel('店名')
  await nameInput.fill('清泉水站')
  await desk.getByRole('button', { name: '保存' }).first().click()
  await toast(desk, '已保存').waitFor()
  await desk.locator('.brand-name', { hasText: '清泉水站' }).waitFor()
  await shot(desk, 'desktop-settings')

  await desk.getByRole('menuitem', { name: '数据备份' }).click()
  await desk.getByRole('button', { name: '立即备份' }).click()
  const result = desk.locator('[data-test=backup-result]')
  await result.waitFor()
  assert.match(await result.innerText(), /已备份 korvane_factory_\d{8}_\d{6}\.db（\d+ KB）/)
  await shot(desk, 'desktop-backup')
  assert.equal(await desk.title(), 'Pellory')
})

test('on a phone the menu is a drawer', async () => {
  const phone = await newPage(PHONE, { isMobile: true, hasTouch: true })
  await login(phone, 'admin', BOSS_PASSWORD)
  await phone.getByRole('heading', { name: '首页' }).waitFor()
  assert.equal(await phone.locator('.shell-aside').count(), 0)
  await shot(phone, 'phone-home')

  await phone.getByRole('button', { name: '菜单' }).click()
  await phone.locator('.nav-drawer').getByRole('menuitem', { name: '账号管理' }).waitFor()
  await shot(phone, 'phone-drawer')
  await phone.locator('.nav-drawer').getByRole('menuitem', { name: '账号管理' }).click()
  await phone.getByRole('heading', { name: '账号管理' }).waitFor()
  await phone.locator('.nav-drawer').waitFor({ state: 'hidden' })
  await shot(phone, 'phone-users')

  await phone.getByRole('button', { name: '新建账号' }).click()
  await phone.getByRole('dialog', { name: '新建账号' }).waitFor()
  await shot(phone, 'phone-user-create')
  await phone.getByRole('dialog').getByRole('button', { name: '取消' }).click()

  for (const [label, name] of [['操作日志', 'phone-audit'], ['数据备份', 'phone-backup'], ['系统设置', 'phone-settings']]) {
    await phone.getByRole('button', { name: '菜单' }).click()
    await phone.locator('.nav-drawer').getByRole('menuitem', { name: label }).click()
    await phone.getByRole('heading', { name: label }).waitFor()
    await phone.waitForTimeout(300)
    await shot(phone, name)
  }
  assert.equal(await phone.title(), 'Pellory')
  await phone.close()
})
