// Every staff screen on both layouts: no serious or critical accessibility finding, and on a phone no tap target
// below 44 px and nothing that scrolls sideways.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { startServer, launchBrowser, shot, INIT_PASSWORD, DESKTOP, PHONE } from './server.mjs'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const PASSWORD = 'boss-screens-2026'
const SCREENS = [
  ['/', '首页', 'home'],
  ['/sale', '出库开单', 'sale'],
  ['/orders', '出库单', 'orders'],
  ['/customer-orders', '客户订单', 'customer-orders'],
  ['/link-poster', '订水二维码', 'link-poster'],
  ['/stock', '库存', 'stock'],
  ['/production', '生产', 'production'],
  ['/losses', '损耗', 'losses'],
  ['/materials', '耗材', 'materials'],
  ['/material-rules', '单耗规则', 'rules'],
  ['/buckets', '桶账押金', 'buckets'],
  ['/deliveries', '送达回执', 'deliveries'], ['/returns', '回桶', 'returns'], ['/bucket-stock', '桶对账', 'bucket-stock'],
  ['/receivables', '应收款', 'receivables'], ['/collect', '回款', 'collect'], ['/payments', '收款记录', 'payments'], ['/tickets', '水票', 'tickets'],
  ['/report/monthly', '月度报表', 'report-monthly'], ['/report/statement', '客户对账单', 'report-statement'],
  ['/time-clock', '打卡', 'time-clock'], ['/work-logs', '工时记录', 'work-logs'], ['/wages', '工资汇总', 'wages'], ['/archive', '资料档案', 'archive'],
  ['/products', '产品资料', 'products'],
  ['/customers', '客户资料', 'customers'],
  ['/dictionaries', '字典维护', 'dictionaries'],
  ['/opening', '初始建账', 'opening'],
  ['/users', '账号管理', 'users'],
  ['/settings', '系统设置', 'settings'],
  ['/backup', '数据备份', 'backup'],
  ['/audit', '操作日志', 'audit'],
  ['/me', '我的账号', 'me'],
]
let server, browser

before(async () => {
  server = await startServer()
  const login = await fetch(`${server.url}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: INIT_PASSWORD }),
  }).then((r) => r.json())
  await fetch(`${server.url}/api/auth/my-password`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${login.data.token}` },
    body: JSON.stringify({ password: PASSWORD }),
  })
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await server?.stop()
})

async function signedIn(viewport, extra = {}) {
  const page = await browser.newPage({ viewport, ...extra })
  await page.goto(`${server.url}/web/index.html#/login`)
  await page.getByLabel('账号').fill('admin')
  await page.getByLabel('密码').fill(PASSWORD)
  await page.getByRole('button', { name: '登录' }).click()
  await page.getByRole('heading', { name: '首页' }).waitFor()
  return page
}

async function open(page, path, heading) {
  await page.goto(`${server.url}/web/index.html#${path}`)
  await page.getByRole('heading', { name: heading, exact: true }).waitFor()
  await page.locator('.pl-list-state .el-loading-mask').first().waitFor({ state: 'detached', timeout: 5000 }).catch(() => {})
  await page.waitForTimeout(250)
}

async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: AXE })
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }))
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`)
}

// Visible things a finger can press, smaller than 44 px high (or wide, for icon-only buttons).
function smallTargets(page) {
  return page.evaluate(() => {
    const seen = []
    const sel = 'button, a[href], [role=button], [role=tab], .el-checkbox, .el-radio-button, .el-select__wrapper, .el-input__wrapper, .el-pager li, .el-switch'
    for (const el of document.querySelectorAll(sel)) {
      const r = el.getBoundingClientRect()
      const style = getComputedStyle(el)
      if (!r.width || !r.height || style.visibility === 'hidden' || el.closest('[aria-hidden=true], .el-input-group__append')) continue
      if (el.tagName === 'BUTTON' && el.closest('.el-input__wrapper, .el-select__wrapper, .el-input-group')) continue
      const iconOnly = !el.textContent.trim()
      if (r.height < 44 || (iconOnly && r.width < 44)) seen.push(`${el.tagName.toLowerCase()}.${[...el.classList].slice(0, 2).join('.')} "${el.textContent.trim().slice(0, 12)}" ${Math.round(r.width)}×${Math.round(r.height)}`)
    }
    return seen
  })
}

test('every screen on a PC has no serious accessibility finding', async () => {
  const page = await signedIn(DESKTOP)
  const problems = []
  for (const [path, heading, name] of SCREENS) {
    await open(page, path, heading)
    for (const f of await axeFindings(page)) problems.push(`${heading}: ${f}`)
    await shot(page, `screen-pc-${name}`)
  }
  // The menu scrolls within the side bar, never with the page, and the current screen's entry is in view.
  const menu = await page.locator('.shell-aside').evaluate((el) => {
    const a = el.getBoundingClientRect()
    const r = el.querySelector('.nav-menu .is-active')?.getBoundingClientRect()
    return { fits: a.height <= window.innerHeight, seen: !!r && r.top >= a.top && r.bottom <= a.bottom }
  })
  assert.ok(menu.fits, 'the side bar is no taller than the window')
  assert.ok(menu.seen, "the current screen's menu entry is scrolled into view")
  assert.equal(await page.title(), 'Pellory')
  await page.close()
  assert.deepEqual(problems, [])
})

test('every screen on a phone: 44 px targets, no sideways scroll, no serious accessibility finding', async () => {
  const page = await signedIn(PHONE, { isMobile: true, hasTouch: true })
  const problems = []
  for (const [path, heading, name] of SCREENS) {
    await open(page, path, heading)
    const width = await page.evaluate(() => document.documentElement.scrollWidth)
    if (width > PHONE.width) problems.push(`${heading}: ${width}px wide`)
    for (const t of await smallTargets(page)) problems.push(`${heading}: small target ${t}`)
    for (const f of await axeFindings(page)) problems.push(`${heading}: ${f}`)
    await shot(page, `screen-phone-${name}`)
  }
  await page.close()
  assert.deepEqual(problems, [])
})
