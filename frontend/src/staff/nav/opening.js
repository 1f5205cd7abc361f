// The opening screen, where the boss writes the shop's figures on its first day.
export const OPENING_SCREENS = []
