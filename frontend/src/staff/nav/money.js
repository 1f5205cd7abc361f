// Screens of the money side (receivables, collecting, payments, water tickets).
export const MONEY_SCREENS = []
