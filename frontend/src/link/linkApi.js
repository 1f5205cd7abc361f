// Calls of the customer page: the customer's link token travels in the X-Link-Token header. Resolves to the whole
// answer; rejects with an Error whose message is the server's `detail`.
export async function linkCall(method, path, token, body) {
  const headers = { Accept: 'application/json' }
  if (token) headers['X-Link-Token'] = token
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  let res
  try {
    res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  } catch {
    throw new Error('网络连接失败，请确认手机连上了店里的网络后重试')
  }
  const json = await res.json().catch(() => null)
  if (res.ok && json) return json
  throw new Error(typeof json?.detail === 'string' && json.detail ? json.detail : `服务暂时不可用（${res.status}）`)
}
