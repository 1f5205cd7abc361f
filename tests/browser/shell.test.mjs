import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launchBrowser, shot } from './server.mjs'

let server, browser

before(async () => {
  server = await startServer()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await server?.stop()
})

test('both pages carry the window title', async () => {
  const page = await browser.newPage()
  for (const path of ['/web/index.html', '/web/link.html?t=x']) {
    await page.goto(server.url + path)
    assert.equal(await page.title(), 'Pellory', path)
  }
  await page.close()
})

test('/link keeps the token on its way to the customer page', async () => {
  const page = await browser.newPage()
  await page.goto(`${server.url}/link?t=x`)
  const u = new URL(page.url())
  assert.equal(u.pathname, '/web/link.html')
  assert.equal(u.searchParams.get('t'), 'x')
  await page.close()
})

test('the customer page offers registration when it has no token', async () => {
  const page = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true })
  await page.goto(`${server.url}/link`)
  await page.getByRole('heading', { name: '欢迎在线订水' }).waitFor()
  assert.equal(await page.title(), 'Pellory')
  await shot(page, 'phone-link-no-token')
  await page.close()
})
