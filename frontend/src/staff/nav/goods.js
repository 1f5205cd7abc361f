// Screens of the goods ledgers (stock, production, losses, materials, container accounts).
export const GOODS_SCREENS = []
