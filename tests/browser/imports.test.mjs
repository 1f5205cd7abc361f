// Customers brought in from a spreadsheet the way a shop does it: the template downloaded from the screen, rows
// added to it, the file uploaded, the report read and the new customers found in the list. And the two editable
// dictionaries: add, rename, disable and restore.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openScreen, filledIn } from './workbook.mjs'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, desk, call, login, toast, dialog } from './bossdesk.mjs'

useBossDesk('boss-imports-2026')

test('customers come in from the template filled in, with a report of what was created and skipped', async () => {
  await openScreen(desk, '客户资料')
  await desk.getByRole('button', { name: 'Excel 导入' }).click()
  const box = dialog(desk, '从 Excel 导入客户')
  await box.waitFor()
  const [download] = await Promise.all([desk.waitForEvent('download'), box.getByRole('link', { name: '下载模板' }).click()])
  assert.equal(download.suggestedFilename(), 'customers_template.xlsx')
  const template = readFileSync(await download.path())

  const dir = mkdtempSync(join(tmpdir(), 'pellory-import-'))
  const file = join(dir, '客户.xlsx')
  writeFileSync(file, filledIn(template, [
    ['城东一号水站', '城东', '水店', 13800000001, '东大街 1 号', '月结', 1280.5, '老客'],
    ['西山学校', '西山', '单位', '0571-8888', null, null, null, null],
    ['坏额度客户', null, null, null, null, null, '五百', null],
    [null, '没有名字的行'],
  ]))
  await box.getByLabel('选择要导入的客户表格').setInputFiles(file)
  await box.getByText('客户.xlsx').waitFor()
  await box.getByRole('button', { name: '开始导入' }).click()
  const report = box.getByRole('region', { name: '导入结果' })
  await report.getByText('导入完成：新增 2，更新 0，1 行有问题已跳过').waitFor()
  await report.getByText('第 4 行「坏额度客户」：授信额度(元)「五百」 这格填的不是数，检查一下价格/张数/安全线').waitFor()
  await shot(desk, 'imports-customers-report')
  await box.getByRole('button', { name: '完成' }).click()

  await desk.locator('.el-table__body tr', { hasText: '城东一号水站' }).first().waitFor()
  await desk.locator('.el-table__body tr', { hasText: '西山学校' }).first().waitFor()
  const stored = (await call('GET', '/api/customers')).data.find((c) => c.name === '城东一号水站')
  assert.equal(stored.phone, '13800000001')
  assert.equal(stored.credit_limit, 128050)

  // The same file again updates the two by name and creates nothing.
  await desk.getByRole('button', { name: 'Excel 导入' }).click()
  await box.getByLabel('选择要导入的客户表格').setInputFiles(file)
  await box.getByRole('button', { name: '开始导入' }).click()
  await report.getByText('导入完成：新增 0，更新 2，1 行有问题已跳过').waitFor()
  await box.getByRole('button', { name: '完成' }).click()
  rmSync(dir, { recursive: true, force: true })

  // A file that is not a workbook is refused in the dialog, on a phone too.
  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await openScreen(phone, '产品资料')
  await phone.getByRole('button', { name: 'Excel 导入' }).click()
  const small = dialog(phone, '从 Excel 导入产品')
  await small.getByLabel('选择要导入的产品表格').setInputFiles({ name: '产品.csv', mimeType: 'text/csv', buffer: Buffer.from('产品名称*\n水\n') })
  await small.getByRole('button', { name: '开始导入' }).click()
  await small.getByText('读不了这个文件：请用 .xlsx 格式（Excel 里「另存为 → Excel 工作簿」）').waitFor()
  await shot(phone, 'imports-products-phone')
  await phone.close()
})

test('payment methods are added, renamed, disabled and restored', async () => {
  await openScreen(desk, '字典维护')
  const pay = desk.getByRole('region', { name: '收款方式' })
  await pay.getByLabel('新收款方式').fill('支付宝')
  await pay.getByRole('button', { name: '添加' }).click()
  await toast(desk, '已添加「支付宝」').waitFor()
  const row = pay.locator('.entry', { hasText: '支付宝' })
  await row.waitFor()

  await pay.getByLabel('新收款方式').fill('现金')
  await pay.getByRole('button', { name: '添加' }).click()
  await pay.getByRole('alert').getByText('已有「现金」').waitFor()

  await row.getByRole('button', { name: '改名' }).click()
  const prompt = dialog(desk, '改名：支付宝')
  await prompt.getByRole('textbox').fill('支付宝扫码')
  await prompt.getByRole('button', { name: '保存' }).click()
  await toast(desk, '已改名为「支付宝扫码」').waitFor()
  const renamed = pay.locator('.entry', { hasText: '支付宝扫码' })
  await renamed.getByRole('button', { name: '停用' }).click()
  await desk.getByRole('dialog').getByRole('button', { name: '停用' }).click()
  await toast(desk, '已停用「支付宝扫码」').waitFor()
  await renamed.getByText('已停用').waitFor()
  const active = (await call('GET', '/api/dicts?kind=pay_method')).data.pay_method.map((e) => e.name)
  assert.ok(!active.includes('支付宝扫码'))
  await shot(desk, 'imports-dictionaries')

  await renamed.getByRole('button', { name: '恢复' }).click()
  await toast(desk, '已恢复「支付宝扫码」').waitFor()
  await renamed.getByText('在用').waitFor()

  // The last active loss type cannot be disabled: the refusal stays under its row.
  const loss = desk.getByRole('region', { name: '损耗类型' })
  const names = (await call('GET', '/api/dicts/loss_type/all')).data
  for (const e of names.slice(1)) await call('POST', `/api/dicts/loss_type/${e.id}/toggle`)
  await desk.reload()
  const last = loss.locator('.entry', { hasText: names[0].name })
  await last.getByRole('button', { name: '停用' }).click()
  await desk.getByRole('dialog').getByRole('button', { name: '停用' }).click()
  await last.getByRole('alert').getByText('至少要留一种损耗类型').waitFor()
})
