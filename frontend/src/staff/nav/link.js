// Screens around the customers' ordering page (the shop's QR poster).
export const LINK_SCREENS = []
