// The opening made from the spreadsheet, as a shop does it on its first day: the stock typed in, the template
// downloaded from the screen, rows added to it, the file uploaded and its preview read row by row, the import
// committed with the stock, and the opened totals shown. Then an adjustment and its void.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openScreen, unzip, filledIn } from './workbook.mjs'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, browser, desk, call, login, toast, dialog } from './bossdesk.mjs'

useBossDesk('boss-opening-2026')

/** The header texts of the template's first sheet, in column order (texts are shared strings there). */
function headerOf(template) {
  const entries = unzip(template)
  const shared = [...entries.get('xl/sharedStrings.xml').toString('utf8').matchAll(/<si>(.*?)<\/si>/gs)].map((m) =>
    [...m[1].matchAll(/<t[^>]*>(.*?)<\/t>/gs)].map((t) => t[1]).join(''),
  )
  const sheet = entries.get('xl/worksheets/sheet1.xml').toString('utf8')
  const row = /<row[^>]*r="1"[^>]*>(.*?)<\/row>/s.exec(sheet)[1]
  return [...row.matchAll(/<c[^>]*>\s*<v>(\d+)<\/v>/g)].map((m) => shared[Number(m[1])])
}

test('the opening comes in from the template with the stock, previewed row by row, and its totals show', async () => {
  const water = (await call('POST', '/api/products', {
    name: '开张桶水', unit: '桶', container: '开张桶', is_returnable: 1, default_deposit: 3000, standard_price: 1200,
  })).data.id
  await call('POST', '/api/customers', { name: '老街水站' })

  await openScreen(desk, '初始建账')
  await desk.getByLabel('开张桶水 期初库存').fill('120')
  await desk.locator('.el-radio-button', { hasText: '用 Excel 导入' }).click()
  const [download] = await Promise.all([desk.waitForEvent('download'), desk.getByRole('button', { name: '下载模板' }).click()])
  assert.equal(download.suggestedFilename(), 'opening_template.xlsx')
  const template = readFileSync(await download.path())

  const dir = mkdtempSync(join(tmpdir(), 'pellory-opening-'))
  const file = join(dir, '期初.xlsx')
  // Columns: name, debt in yuan, deposit per container, then one column per container in use.
  const header = headerOf(template)
  assert.deepEqual(header.slice(0, 3), ['客户名称', '欠货款(元)', '押金(元/只，可留空)'])
  const at = header.indexOf('开张桶(只)')
  assert.ok(at > 2, header.join(','))
  const row = (name, debt, deposit, count) => {
    const r = [name, debt, deposit]
    while (r.length < header.length) r.push(null)
    r[at] = count
    return r
  }
  writeFileSync(file, filledIn(template, [row('老街水站', '￥1,280.5', null, 3), row('新开的店', 200, 25, -2), row('半桶户', 10, null, 2.5)]))
  await desk.getByLabel('选择填好的期初表格').setInputFiles(file)
  const preview = desk.getByRole('region', { name: '导入预览' })
  await preview.waitFor()
  await preview.getByText('「开张桶」欠桶数 2.5 不是整数（桶是整只的）').waitFor()
  assert.equal(await preview.locator('[data-test=preview-rows]').innerText(), '2')
  assert.equal(await preview.locator('[data-test=preview-amount]').innerText(), '￥1480.50')
  await preview.locator('.el-table__body tr', { hasText: '新开的店' }).getByText('新建').waitFor()
  await shot(desk, 'opening-preview')

  await desk.getByRole('button', { name: /确认导入/ }).click()
  await toast(desk, '导入完成：客户欠款 2 户、欠桶 2 项，新建客户 1 个').waitFor()
  await desk.locator('[data-test=total-goods]', { hasText: '￥1480.50' }).waitFor()
  assert.equal(await desk.locator('[data-test=total-stock]').innerText(), '120')
  assert.equal(await desk.locator('[data-test=total-owed]').innerText(), '3')
  assert.equal(await desk.locator('[data-test=total-stored]').innerText(), '2')
  assert.equal(await desk.locator('[data-test=total-deposit]').innerText(), '￥90.00')
  await shot(desk, 'opening-done')
  const state = (await call('GET', '/api/opening')).data
  assert.equal(state.products.find((p) => p.id === water).opening, 120)
  rmSync(dir, { recursive: true, force: true })

  // On a phone: an adjustment for the customer, then its void.
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await openScreen(phone, '初始建账')
  await phone.getByRole('button', { name: '给 老街水站 补账' }).click()
  const box = dialog(phone, '补账')
  await box.getByLabel('欠货款增减').fill('-80.5')
  await box.getByRole('button', { name: '保存补账' }).click()
  await toast(phone, '已补账，老街水站 期初欠款现为 ￥1200.00').waitFor()
  await phone.locator('[data-test=total-goods]', { hasText: '￥1400.00' }).waitFor()
  await shot(phone, 'opening-phone')
  await phone.getByRole('button', { name: /撤销补账/ }).click()
  await phone.getByRole('dialog').getByRole('button', { name: '确定' }).click()
  await toast(phone, '已撤销这次补账').waitFor()
  await phone.locator('[data-test=total-goods]', { hasText: '￥1480.50' }).waitFor()
  await phone.close()
})
