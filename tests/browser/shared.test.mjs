// The front end's pure helpers (money, record-list parameters, permissions), checked without a browser.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { formatMoney, yuan, parseYuan } from '../../frontend/src/shared/money.js'
import { listParams, sortFromTable, isVoided } from '../../frontend/src/shared/records.js'
import { can, permText, EDITABLE_PERMS } from '../../frontend/src/shared/perms.js'
import { addDays, monthStart } from '../../frontend/src/shared/dates.js'

test('money is shown from integer cents without float errors', () => {
  const cases = [
    [0, '￥0.00'],
    [5, '￥0.05'],
    [1250, '￥12.50'],
    [-5, '￥-0.05'],
    [-120000, '￥-1200.00'],
    [1999, '￥19.99'],
    [Number.MAX_SAFE_INTEGER, '￥90071992547409.91'],
  ]
  for (const [cents, text] of cases) assert.equal(formatMoney(cents), text, String(cents))
  assert.equal(yuan(null), '')
  assert.equal(formatMoney(undefined), '')
})

test('typed yuan become cents exactly, and bad amounts are refused', () => {
  const cases = [
    ['12', 1200],
    ['12.5', 1250],
    ['0.29', 29],
    ['1.1', 110],
    ['-0.05', -5],
    ['￥1,200.00', 120000],
    ['.5', 50],
    [' 3. ', 300],
  ]
  for (const [text, cents] of cases) assert.equal(parseYuan(text), cents, text)
  for (const bad of ['', '.', 'abc', '1.234', '1e3', '--1', '99999999999999999999']) assert.equal(parseYuan(bad), null, bad)
})

test('list requests carry only the filters that are set', () => {
  assert.deepEqual(listParams({ q: '  ', page: 1, size: 50 }), { page: 1, size: 50 })
  assert.deepEqual(
    listParams(
      { from: '2026-10-01', to: '2026-10-31', q: ' 王 ', sort: 'qty', order: 'asc', page: 3, size: 20, showVoid: true },
      { customer_id: 7, shift: '' },
    ),
    { from: '2026-10-01', to: '2026-10-31', q: '王', sort: 'qty', order: 'asc', page: 3, size: 20, show_void: 1, customer_id: 7 },
  )
  assert.deepEqual(sortFromTable('day', 'ascending'), { sort: 'day', order: 'asc' })
  assert.deepEqual(sortFromTable('day', 'descending'), { sort: 'day', order: 'desc' })
  assert.deepEqual(sortFromTable('day', null), { sort: '', order: 'desc' })
  assert.ok(isVoided({ void: 1 }) && isVoided({ status: 'VOID' }))
  assert.ok(!isVoided({ void: 0, status: 'DONE' }))
})

test('permission checks: "*" opens everything, "boss" needs "*", "read" is everyone', () => {
  assert.ok(can(['*'], 'boss') && can(['*'], 'stock') && can(['*'], 'read'))
  assert.ok(can(['read'], 'read') && can([], 'read'))
  assert.ok(!can(['read', 'payment', 'ticket', 'bucket', 'outbound', 'stock', 'master'], 'boss'))
  assert.ok(can(['read', 'bucket'], 'bucket') && !can(['read', 'bucket'], 'stock'))
  assert.equal(permText(['*']), '全部权限')
  assert.equal(permText(['read']), '仅查看')
  assert.equal(permText(['bucket', 'payment', 'read', 'ticket']), '回桶、收款与水票')
  assert.ok(!EDITABLE_PERMS.includes('ticket') && EDITABLE_PERMS.length === 13)
})

test('day arithmetic crosses months and years', () => {
  assert.equal(addDays('2026-03-01', -1), '2026-02-28')
  assert.equal(addDays('2024-02-28', 1), '2024-02-29')
  assert.equal(addDays('2026-12-31', 1), '2027-01-01')
  assert.equal(monthStart('2026-10-17'), '2026-10-01')
})
