// Screens for the orders customers place themselves (link page, order station).
export const DEMAND_SCREENS = []
