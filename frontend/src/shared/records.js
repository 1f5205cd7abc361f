// The record-list protocol shared by every document and ledger list: `from`/`to` (inclusive days), `q`, `sort` +
// `order`, `page` + `size`, and the optional `show_void`. The server answers with `data`, `total`, `summary` and
// `days`. RecordBrowser.vue drives these helpers; they are kept free of Vue so they can be tested on their own.

export const PAGE_SIZES = [20, 50, 100, 200]

/** Query parameters for a list request from the browser's state; empty filters are left out. */
export function listParams(state, extra = {}) {
  const p = {}
  if (state.from) p.from = state.from
  if (state.to) p.to = state.to
  const q = (state.q ?? '').trim()
  if (q) p.q = q
  if (state.sort) {
    p.sort = state.sort
    p.order = state.order === 'asc' ? 'asc' : 'desc'
  }
  p.page = state.page || 1
  p.size = state.size || 50
  if (state.showVoid) p.show_void = 1
  for (const [k, v] of Object.entries(extra)) {
    if (v !== undefined && v !== null && v !== '') p[k] = v
  }
  return p
}

/** Maps the table's sort event ("ascending"/"descending"/null) to the protocol's `sort`/`order`. */
export function sortFromTable(prop, tableOrder) {
  if (!tableOrder || !prop) return { sort: '', order: 'desc' }
  return { sort: prop, order: tableOrder === 'ascending' ? 'asc' : 'desc' }
}

/** Whether a record is voided: ledger lines carry `void`, documents a `status` of "VOID". */
export function isVoided(row) {
  return row?.void === 1 || row?.void === true || row?.status === 'VOID'
}
