// The backup screen: the cloud configured with an access code, "upload now", and the copy in the cloud list,
// against the test backup server on loopback.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { useBossDesk, server, desk, browser, login } from './bossdesk.mjs'
import { shot, PHONE } from './server.mjs'

useBossDesk('boss-backup-2026')

const TOKEN = 'tok-browser-77'
let backups, backupPort

before(async () => {
  const script = fileURLToPath(new URL('../api/backup_server.py', import.meta.url))
  backups = spawn('python3', [script, TOKEN], { stdio: ['ignore', 'pipe', 'inherit'] })
  backupPort = await new Promise((resolve, reject) => {
    backups.stdout.once('data', (d) => resolve(Number(String(d).trim())))
    backups.once('exit', (code) => reject(new Error(`backup server exited ${code}`)))
  })
})

after(() => backups?.kill('SIGKILL'))

function accessCode(url, token) {
  return 'KB1.' + Buffer.from(JSON.stringify({ u: url, t: token })).toString('base64').replace(/=+$/, '')
}

test('configure the cloud with an access code, upload now, see the copy in the list', async () => {
  const page = desk
  await page.goto(`${server.url}/web/index.html#/backup`)
  await page.getByRole('heading', { name: '数据备份' }).waitFor()
  await page.getByRole('button', { name: '立即上传' }).waitFor()

  await page.getByLabel('接入码').fill(accessCode(`127.0.0.1:${backupPort}/`, TOKEN))
  await page.locator('[data-test=cloud-on]').click()
  assert.equal(await page.getByRole('switch', { name: '每天自动上传' }).isChecked(), true)
  await page.getByRole('button', { name: '保存' }).click()
  await page.locator('[data-test=cloud-note]', { hasText: '已保存' }).waitFor()
  assert.equal(await page.getByLabel('服务器地址').inputValue(), `127.0.0.1:${backupPort}/`)
  assert.match(await page.getByLabel('接入码').getAttribute('placeholder'), /已保存（•+r-77）/)

  await page.getByRole('button', { name: '立即上传' }).click()
  const note = page.locator('[data-test=cloud-note]', { hasText: '已上传' })
  await note.waitFor({ timeout: 60000 })
  const name = (await note.textContent()).match(/korvane_\d{8}_\d{6}\.kfb/)[0]
  assert.notEqual(await page.locator('[data-test=cloud-last-ok]').textContent(), '从没有过')

  const listed = page.locator('[data-test=cloud-copies] li', { hasText: name })
  await listed.waitFor()
  assert.equal(await page.locator('[data-test=cloud-copies] li').count(), 1)

  // Restoring asks twice and says a restart is needed.
  await listed.getByRole('button', { name: '恢复这一份' }).click()
  await page.getByRole('button', { name: '要恢复' }).click()
  await page.getByText('恢复要关掉程序再重新打开才会生效').waitFor()
  await page.getByRole('button', { name: '确定安排恢复' }).click()
  await page.locator('[data-test=restore-note]', { hasText: '已安排恢复：关掉程序再重新打开' }).waitFor()

  await page.getByRole('button', { name: '导出密钥' }).click()
  assert.equal((await page.getByRole('textbox', { name: '备份密钥' }).inputValue()).length, 44)
  await shot(page, 'backup/desktop')

  const phone = await browser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true })
  await login(phone)
  await phone.goto(`${server.url}/web/index.html#/backup`)
  await phone.getByRole('button', { name: '立即上传' }).waitFor()
  await phone.getByRole('button', { name: '查看云端备份' }).tap()
  await phone.locator('[data-test=cloud-copies] li', { hasText: name }).waitFor()
  await shot(phone, 'backup/phone')
  await phone.close()
})
