// The short lists offered in drop-downs (customer type, region, settlement, product category, container type, …).
// These are the lists every new database starts with; screens offer them as suggestions and still accept any text.
// Once the server has a dictionary endpoint, this module reads it instead and the screens stay as they are.

export const DICTS = {
  pay_method: ['现金', '微信', '水票', '对公', '赊账'],
  loss_type: ['生产损耗', '出库损耗', '回收损坏', '运输损耗', '盘亏', '盘盈'],
  settle_type: ['现结', '月结', '账期', '水票'],
  customer_type: ['水店', '单位', '批发', '零售', '经销商'],
  region: ['直营', '其他'],
  product_category: ['桶装水', '瓶装水', '箱装水', '膜包水', '定制水'],
  container_type: ['三环桶', '异型桶', '一次性桶', '24瓶箱', '24瓶膜包', '周转筐'],
}

/** The entries of one list, in their order. */
export function dictItems(kind) {
  return DICTS[kind] ?? []
}
