// Starts a real Pellory server on a free loopback port with a fresh data folder, and launches Chromium for it.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import net from 'node:net'
import { chromium } from 'playwright-core'

export const INIT_PASSWORD = process.env.PELLORY_INIT_PASSWORD || 'qelmo482'
export const SHOTS_DIR = process.env.PELLORY_SHOTS_DIR || '/tmp/shots'

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function healthy(url) {
  try {
    const res = await fetch(`${url}/api/health`, { signal: AbortSignal.timeout(2000) })
    if (!res.ok) return false
    const body = await res.json()
    const data = body && typeof body === 'object' && 'data' in body ? body.data : body
    return data?.app === 'Pellory' || body?.app === 'Pellory'
  } catch {
    return false
  }
}

export async function startServer({ timeoutMs = 30000 } = {}) {
  const bin = process.env.PELLORY_BIN
  if (!bin) throw new Error('PELLORY_BIN must name the pellory server binary')
  const dataDir = mkdtempSync(join(tmpdir(), 'pellory-browser-'))
  const port = await freePort()
  const env = { ...process.env, KF_DATA_DIR: dataDir, KF_PORT: String(port) }
  delete env.KF_SECRET_KEY
  const child = spawn(bin, ['--silent'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  const keep = (chunk) => { output = (output + chunk).slice(-8000) }
  child.stdout.on('data', keep)
  child.stderr.on('data', keep)
  let exited = null
  child.on('exit', (code, signal) => { exited = { code, signal } })

  const url = `http://127.0.0.1:${port}`
  const deadline = Date.now() + timeoutMs
  while (!(await healthy(url))) {
    if (exited) throw new Error(`server exited early (${JSON.stringify(exited)}):\n${output}`)
    if (Date.now() > deadline) {
      child.kill('SIGKILL')
      throw new Error(`server not healthy within ${timeoutMs} ms:\n${output}`)
    }
    await sleep(100)
  }

  async function stop() {
    if (!exited) {
      const gone = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await gone
      clearTimeout(timer)
    }
    rmSync(dataDir, { recursive: true, force: true })
  }
  return { url, port, dataDir, stop, output: () => output }
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PELLORY_CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  })
}

export const DESKTOP = { width: 1280, height: 800 }
export const PHONE = { width: 390, height: 844 }

// Saves a full-page screenshot as SHOTS_DIR/<name>.png for a person to look at. Transitions are finished first;
// passing toasts are left out unless `toasts` is set, so the screen itself can be judged.
export async function shot(page, name, { toasts = false } = {}) {
  mkdirSync(SHOTS_DIR, { recursive: true })
  await page.screenshot({
    path: join(SHOTS_DIR, `${name}.png`),
    fullPage: true,
    animations: 'disabled',
    style: toasts ? '' : '.el-message { display: none !important; }',
  })
}
