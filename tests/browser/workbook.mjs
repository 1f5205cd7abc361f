// A small edit of a workbook for the upload tests: its entries read from the zip, rows added to the first sheet,
// all written back deflated.
import { inflateRawSync, deflateRawSync, crc32 } from 'node:zlib'

/** Opens a screen from the menu (through the menu button on a phone) and waits for its heading. */
export async function openScreen(page, label) {
  if (await page.getByRole('button', { name: '菜单' }).isVisible()) await page.getByRole('button', { name: '菜单' }).click()
  await page.getByRole('menuitem', { name: label }).last().click()
  await page.getByRole('heading', { name: label }).waitFor()
}

export function unzip(buf) {
  const entries = new Map()
  let end = buf.length - 22
  while (buf.readUInt32LE(end) !== 0x06054b50) end--
  const count = buf.readUInt16LE(end + 10)
  let at = buf.readUInt32LE(end + 16)
  for (let i = 0; i < count; i++) {
    const method = buf.readUInt16LE(at + 10)
    const size = buf.readUInt32LE(at + 20)
    const nameLen = buf.readUInt16LE(at + 28)
    const extraLen = buf.readUInt16LE(at + 30)
    const commentLen = buf.readUInt16LE(at + 32)
    const local = buf.readUInt32LE(at + 42)
    const name = buf.toString('utf8', at + 46, at + 46 + nameLen)
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28)
    const raw = buf.subarray(start, start + size)
    entries.set(name, method === 8 ? inflateRawSync(raw) : Buffer.from(raw))
    at += 46 + nameLen + extraLen + commentLen
  }
  return entries
}

export function zip(entries) {
  const locals = []
  const central = []
  let offset = 0
  for (const [name, data] of entries) {
    const nameBuf = Buffer.from(name, 'utf8')
    const packed = deflateRawSync(data)
    const head = Buffer.alloc(30)
    head.writeUInt32LE(0x04034b50, 0)
    head.writeUInt16LE(20, 4)
    head.writeUInt16LE(0x0800, 6)
    head.writeUInt16LE(8, 8)
    head.writeUInt32LE(crc32(data), 14)
    head.writeUInt32LE(packed.length, 18)
    head.writeUInt32LE(data.length, 22)
    head.writeUInt16LE(nameBuf.length, 26)
    const dir = Buffer.alloc(46)
    dir.writeUInt32LE(0x02014b50, 0)
    dir.writeUInt16LE(20, 4)
    dir.writeUInt16LE(20, 6)
    dir.writeUInt16LE(0x0800, 8)
    dir.writeUInt16LE(8, 10)
    dir.writeUInt32LE(crc32(data), 16)
    dir.writeUInt32LE(packed.length, 20)
    dir.writeUInt32LE(data.length, 24)
    dir.writeUInt16LE(nameBuf.length, 28)
    dir.writeUInt32LE(offset, 42)
    locals.push(head, nameBuf, packed)
    central.push(dir, nameBuf)
    offset += 30 + nameBuf.length + packed.length
  }
  const dirBuf = Buffer.concat(central)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.size, 8)
  end.writeUInt16LE(entries.size, 10)
  end.writeUInt32LE(dirBuf.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, dirBuf, end])
}

const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;')
const COLUMNS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'

/** The template with `rows` added below its header: texts as inline strings, numbers as numbers. */
export function filledIn(template, rows) {
  const entries = unzip(template)
  const name = 'xl/worksheets/sheet1.xml'
  const cells = rows
    .map((row, i) => {
      const r = i + 2
      const cs = row.map((v, c) => {
        if (v === null) return ''
        const ref = `${COLUMNS[c]}${r}`
        return typeof v === 'number' ? `<c r="${ref}"><v>${v}</v></c>` : `<c r="${ref}" t="inlineStr"><is><t>${escape(v)}</t></is></c>`
      })
      return `<row r="${r}">${cs.join('')}</row>`
    })
    .join('')
  entries.set(name, Buffer.from(entries.get(name).toString('utf8').replace('</sheetData>', `${cells}</sheetData>`), 'utf8'))
  return zip(entries)
}
