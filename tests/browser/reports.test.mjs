// Reports: the monthly report of a scripted month draws its charts without a console error, lists the customer at
// the statement's balance and exports the spreadsheet; the customer's statement, opened from that row, prints to A4
// pages with the shop's name, the period and page numbers on every page, the closing balance on the last one and
// none of the screen's chrome. On a phone neither screen scrolls sideways.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login } from './bossdesk.mjs'

useBossDesk('boss-reports-2026')

const SHOP = '清泉水站'
const MONTH = '2025-11'
const CUSTOMER = '城东水站'
const BOTTLES = 36 // enough order rows for the statement to run over one page
let customer, goods, deposit, paid

const yuan = (cents) => (cents / 100).toFixed(2)

async function seed() {
  await call('PUT', '/api/system/settings', { key: 'factory_name', value: SHOP })
  const bucket = (await call('POST', '/api/products', {
    name: '18.9L 桶装水', container: '18.9L桶', unit: '桶', is_returnable: 1, standard_price: 1500, default_deposit: 3000,
  })).data.id
  const bottle = (await call('POST', '/api/products', { name: '550ml 瓶装水', unit: '箱', standard_price: 4000 })).data.id
  await call('POST', '/api/stock/inbound', { items: [{ product_id: bucket, qty: 50 }, { product_id: bottle, qty: 100 }] })
  customer = (await call('POST', '/api/customers', { name: CUSTOMER, phone: '13900005555' })).data.id
  const other = (await call('POST', '/api/customers', { name: '南门小学', phone: '13900006666' })).data.id

  const orders = [(await call('POST', '/api/outbound', { customer_id: customer, day: `${MONTH}-03`, driver: '老周', items: [{ product_id: bucket, qty: 4 }] })).data]
  for (let i = 0; i < BOTTLES; i++) {
    const day = `${MONTH}-${String(4 + (i % 24)).padStart(2, '0')}`
    orders.push((await call('POST', '/api/outbound', { customer_id: customer, day, driver: '老周', items: [{ product_id: bottle, qty: 1 }] })).data)
  }
  await call('POST', '/api/outbound', { customer_id: other, day: `${MONTH}-10`, driver: '老周', items: [{ product_id: bucket, qty: 2 }] })
  goods = 4 * 1500 + BOTTLES * 4000
  deposit = orders.reduce((s, o) => s + o.receivable, 0) - goods
  assert.ok(deposit > 0, 'the containers were issued against a deposit')

  // Money in two methods, and one container's deposit paid back in cash.
  await call('POST', '/api/payments', { customer_id: customer, day: `${MONTH}-05`, parts: [{ method: '现金', amount: 50000 }] })
  await call('POST', '/api/payments', { customer_id: customer, day: `${MONTH}-20`, parts: [{ method: '微信', amount: 30000 }] })
  await call('POST', '/api/payments', { customer_id: other, day: `${MONTH}-12`, parts: [{ method: '微信', amount: 3000 }] })
  await call('POST', '/api/buckets/deposit-refund', { customer_id: customer, container: '18.9L桶', amount: 3000, day: `${MONTH}-25` })
  paid = 80000
}

// What the customer owes at the month's end: goods and the deposit still held, less the money received; the deposit
// paid back in cash lowers the deposit held and counts as money paid out, so it leaves the balance as it was.
const closing = () => goods + deposit - paid

test('the monthly report draws its charts, lists the customer at its balance and exports the spreadsheet', async () => {
  await seed()
  const errors = []
  desk.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
  desk.on('pageerror', (e) => errors.push(e.message))
  await desk.goto(`${server.url}/web/index.html#/report/monthly?month=${MONTH}`)
  await desk.reload()
  await desk.getByRole('heading', { name: '月度报表' }).waitFor()

  const cards = desk.locator('[data-test=summary-cards]')
  await cards.getByText(`￥${yuan(goods + 2 * 1500)}`).waitFor()
  await cards.getByText(`￥${yuan(paid + 3000)}`).waitFor()
  for (const chart of ['chart-daily', 'chart-methods', 'chart-products']) {
    const size = await desk.locator(`[data-test=${chart}] canvas`).first().evaluate((c) => c.width * c.height)
    assert.ok(size > 0, `${chart} is drawn on a canvas`)
  }
  const row = desk.locator('[data-test=customers] .el-table__row', { hasText: CUSTOMER })
  await row.getByText(`￥${yuan(closing())}`).waitFor()
  await shot(desk, 'reports-monthly')

  const [download] = await Promise.all([desk.waitForEvent('download'), desk.getByRole('button', { name: '导出 Excel' }).click()])
  const file = readFileSync(await download.path())
  assert.equal(file.subarray(0, 2).toString(), 'PK', 'the export is an XLSX (zip) file')
  assert.match(download.suggestedFilename(), /\.xlsx$/)
  assert.deepEqual(errors, [])

  await row.getByRole('button', { name: `${CUSTOMER} 的对账单` }).click()
  await desk.getByRole('heading', { name: '客户对账单' }).waitFor()
  await desk.locator('[data-test=period]', { hasText: `${MONTH}-01 至 ${MONTH}-30` }).waitFor()
  await desk.locator('[data-test=closing]', { hasText: `￥${yuan(closing())}` }).waitFor()
})

test('the statement prints to numbered A4 pages with the closing balance and without the screen chrome', async () => {
  const pdf = await desk.pdf({ preferCSSPageSize: true, printBackground: true })
  const dir = mkdtempSync(join(tmpdir(), 'pellory-statement-'))
  const path = join(dir, 'statement.pdf')
  writeFileSync(path, pdf)
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' })
  assert.match(info, /Page size:.*\(A4\)/)
  const count = Number(/Pages:\s+(\d+)/.exec(info)[1])
  assert.ok(count >= 2, `${BOTTLES + 1} orders run over one page (got ${count})`)

  // Text per page, spaces dropped: CJK text comes out with and without them depending on the layout.
  const pages = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' })
    .split('\f')
    .slice(0, count)
    .map((p) => p.replace(/\s+/g, ''))
  pages.forEach((text, i) => {
    assert.ok(text.includes(`第${i + 1}页/共${count}页`), `page ${i + 1} is numbered`)
    assert.ok(text.includes(SHOP) && text.includes(`${MONTH}-01至${MONTH}-30`), `page ${i + 1} names the shop and period`)
    assert.ok(!text.includes('出库开单') && !text.includes('打印'), `page ${i + 1} has no menu or buttons`)
  })
  assert.ok(pages.at(-1).includes(`期末余额（应付）￥${yuan(closing())}`), 'the closing balance ends the last page')
  // The orders table keeps its header on every page it continues on.
  pages.forEach((text, i) => {
    if (/SO\d{12}/.test(text)) assert.ok(text.includes('日期单号数量货款押金应收已付'), `page ${i + 1} repeats the orders header`)
  })
  execFileSync('pdftoppm', ['-png', '-r', '60', path, join(process.env.PELLORY_SHOTS_DIR || '/tmp/shots', 'reports-statement-pdf')])
  await shot(desk, 'reports-statement')
})

test('on a phone both screens fit the width', async () => {
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  phone.setDefaultTimeout(30000)
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/report/monthly?month=${MONTH}`)
  await phone.locator('[data-test=chart-daily] canvas').waitFor()
  await phone.locator('[data-test=customers] .row-card', { hasText: CUSTOMER }).waitFor()
  assert.ok((await phone.evaluate(() => document.documentElement.scrollWidth)) <= PHONE.width)
  await shot(phone, 'reports-phone-monthly')

  await phone.goto(`${server.url}/web/index.html#/report/statement?customer=${customer}&from=${MONTH}-01&to=${MONTH}-30`)
  await phone.locator('[data-test=closing]', { hasText: `￥${yuan(closing())}` }).waitFor()
  assert.ok((await phone.evaluate(() => document.documentElement.scrollWidth)) <= PHONE.width)
  // Every table stays inside the sheet, not only inside the window.
  const overflow = await phone.evaluate(() => {
    const paper = document.querySelector('.statement-paper').getBoundingClientRect().right
    return [...document.querySelectorAll('.statement-paper .sheet')].map((t) => t.getBoundingClientRect().right - paper).filter((d) => d > 0)
  })
  assert.deepEqual(overflow, [])
  await shot(phone, 'reports-phone-statement')
  await phone.close()
})
