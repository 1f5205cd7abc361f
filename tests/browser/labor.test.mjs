// The time clock on a phone: two workers clocked in with one tap each, one clocked out, and the board showing who
// is in, the stints and today's paid hours; then the same day in the work logs.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { shot, PHONE } from './server.mjs'
import { useBossDesk, server, browser, call, login, toast } from './bossdesk.mjs'

useBossDesk('boss-labor-2026')

const card = (page, name) => page.locator(`button[data-worker="${name}"]`)

test('a supervisor clocks two workers in and one out on a phone, and sees the board and today’s hours', async () => {
  await call('POST', '/api/labor/workers', { name: '阿强', role_note: '装车', hour_price: 2000 })
  await call('POST', '/api/labor/workers', { name: '小芳', role_note: '灌装', hour_price: 1800 })
  // A stint cannot end in the minute it began: keep clear of midnight, where the test moves a start to 00:00.
  while (new Date().getHours() === 0 && new Date().getMinutes() === 0) await new Promise((r) => setTimeout(r, 5000))

  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/time-clock`)
  await phone.getByRole('heading', { name: '打卡' }).waitFor()
  await card(phone, '阿强').getByText('未上班').waitFor()

  await card(phone, '阿强').tap()
  await toast(phone, '阿强 上班').waitFor()
  await card(phone, '阿强').getByText('在班').waitFor()
  await card(phone, '小芳').tap()
  await toast(phone, '小芳 上班').waitFor()
  await card(phone, '小芳').getByText('在班').waitFor()

  // 阿强 started at midnight, as if clocked in hours ago.
  const open = (await call('GET', '/api/labor/today')).data.find((s) => s.worker_name === '阿强')
  await call('PUT', `/api/labor/logs/${open.id}`, { clock_in: '00:00' })
  await phone.getByRole('button', { name: '刷新' }).tap()
  await card(phone, '阿强').getByText('00:00 起').waitFor()

  await card(phone, '阿强').tap()
  await toast(phone, '阿强 收工，这一段').waitFor()
  const board = (await call('GET', '/api/labor/today')).data
  const closed = board.find((s) => s.worker_name === '阿强')
  assert.ok(closed.clock_out && closed.hours > 0)
  assert.equal(board.filter((s) => s.worker_name === '小芳' && !s.clock_out).length, 1)
  const hours = Number.isInteger(closed.hours) ? closed.hours.toFixed(1) : String(closed.hours)
  await card(phone, '阿强').getByText('已收工').waitFor()
  await card(phone, '阿强').getByText(`今天 ${hours} 小时 · 00:00–${closed.clock_out}`).waitFor()
  await card(phone, '小芳').getByText('在班').waitFor()
  await phone.getByText('在班 1 / 2 人').waitFor()
  await shot(phone, 'labor-clock-phone')

  await phone.goto(`${server.url}/web/index.html#/work-logs`)
  await phone.getByRole('heading', { name: '工时记录' }).waitFor()
  await phone.locator('.rb-card', { hasText: '阿强' }).getByText(`${hours} 小时`).waitFor()
  await phone.locator('.rb-card', { hasText: '小芳' }).getByText('未收工').first().waitFor()
  await shot(phone, 'labor-logs-phone')
  await phone.close()
})
