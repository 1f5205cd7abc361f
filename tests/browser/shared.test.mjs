// The front end's pure helpers (money, record-list parameters, permissions), checked without a browser.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { formatMoney, yuan, parseYuan } from '../../frontend/src/shared/money.js'
import { listParams, sortFromTable, isVoided } from '../../frontend/src/shared/records.js'
import { can, permText, EDITABLE_PERMS } from '../../frontend/src/shared/perms.js'
import { addDays, monthStart } from '../../frontend/src/shared/dates.js'
import { checkQty, checkMoney, checkText, parseProblems } from '../../frontend/src/shared/validate.js'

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

test('typed numbers are checked with the server\'s bounds and words, never clamped or rounded', () => {
  const qty = [
    ['1000000000', { value: 1000000000 }],
    ['1000000001', { error: '不能超过 1000000000' }],
    // Far past 2^53: refused as typed, not read as 9007199254740991 first.
    ['99999999999999999', { error: '不能超过 1000000000' }],
    ['-1000000001', { error: '不能超过 1000000000' }],
    ['2.0', { value: 2 }],
    ['2.5', { error: '必须是整数' }],
    ['', { error: '请填数量' }],
    ['1e3', { error: '必须是数字' }],
  ]
  for (const [text, want] of qty) assert.deepEqual(checkQty(text), want, text)
  assert.deepEqual(checkQty('0', { decimals: 3 }), { value: 0 }, 'a zero stays zero')
  assert.deepEqual(checkQty('0.0015', { decimals: 3 }), { error: '最多三位小数' })
  assert.deepEqual(checkQty('12.345', { decimals: 3 }), { value: 12.345 })
  assert.deepEqual(checkQty('', { required: false }), { value: null })

  const money = [
    ['10000000000.00', { value: 1000000000000 }],
    ['10000000000.01', { error: '不能超过 10000000000.00' }],
    ['99999999999999999999', { error: '不能超过 10000000000.00' }],
    ['1.005', { error: '最多两位小数' }],
    ['-3', { error: '不能为负' }],
    ['', { value: 0 }],
  ]
  for (const [text, want] of money) assert.deepEqual(checkMoney(text), want, text)
  assert.deepEqual(checkMoney('-3', { negative: true }), { value: -300 })
  assert.deepEqual(checkText('  '), { error: '名称不能为空' })
  assert.deepEqual(checkText(' 桶 '), { value: '桶' })
})

test('a 422 detail becomes one problem per path', () => {
  assert.deepEqual(parseProblems('items.1.qty：不能超过 1000000000；name：必填'), [
    { path: 'items.1.qty', message: '不能超过 1000000000' },
    { path: 'name', message: '必填' },
  ])
  assert.deepEqual(parseProblems('参数：必须是 JSON 对象'), [{ path: '', message: '参数：必须是 JSON 对象' }])
  assert.deepEqual(parseProblems('一次最多 50 行'), [{ path: '', message: '一次最多 50 行' }])
})
