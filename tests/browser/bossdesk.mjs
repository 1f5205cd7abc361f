// The setup of test files that work as the boss on one PC page: a fresh server whose admin password is changed to
// the file's own, a browser, and the page signed in. `useBossDesk(password)` registers the hooks; the exported
// bindings (`server`, `browser`, `desk`, `token`) are live, so they read as set once the hooks have run.
import { before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startServer, launchBrowser, INIT_PASSWORD, DESKTOP } from './server.mjs'

export let server, browser, desk, token
let password

/** An API call as the boss; fails the test on a refusal, with the server's reason. */
export async function call(method, path, body) {
  const res = await fetch(`${server.url}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body && JSON.stringify(body),
  })
  const json = await res.json()
  assert.ok(res.ok, `${method} ${path}: ${json.detail}`)
  return json
}

export async function login(page) {
  await page.goto(`${server.url}/web/index.html#/login`)
  await page.getByLabel('账号').fill('admin')
  await page.getByLabel('密码').fill(password)
  await page.getByRole('button', { name: '登录' }).click()
  await page.getByRole('heading', { name: '首页' }).waitFor()
}

export const toast = (page, text) => page.locator('.el-message').filter({ hasText: text }).first()
export const dialog = (page, name) => page.getByRole('dialog', { name })

/** Picks `option` in the first select inside `scope`. */
export async function pick(page, scope, option) {
  // A dropdown still fading out after the previous pick would be found first and vanish under the click.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.el-select-dropdown__item')].every((e) => !e.checkVisibility()),
  )
  await scope.locator('.el-select').first().click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: option }).first().click()
}

export function useBossDesk(bossPassword) {
  password = bossPassword
  before(async () => {
    server = await startServer()
    token = (await call('POST', '/api/auth/login', { username: 'admin', password: INIT_PASSWORD })).data.token
    await call('POST', '/api/auth/my-password', { password })
    browser = await launchBrowser()
    desk = await browser.newPage({ viewport: DESKTOP })
    await login(desk)
  })
  after(async () => {
    await browser?.close()
    await server?.stop()
  })
}
